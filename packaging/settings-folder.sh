# Creates the settings folder and file from tmpfiles.d lines read on standard
# input ("d" for a folder, "f" for a file; path, mode, user, group), each with
# its mode, owner and group, and only where nothing is there yet: a settings
# file the users have written is never touched. Sourced by the package's
# postinst and by "cmake --install".
veltora_settings_folder() {
  while read -r type path mode user group _rest; do
    case "$type" in
      d)
        [ -e "$path" ] && continue
        mkdir -m 0700 "$path"
        chown "$user:$group" "$path"
        chmod "$mode" "$path"
        ;;
      f)
        { [ -e "$path" ] || [ -L "$path" ]; } && continue
        # noclobber: a file that appeared meanwhile is not truncated.
        (set -C; umask 077; : > "$path")
        chown "$user:$group" "$path"
        chmod "$mode" "$path"
        ;;
    esac
  done
}
