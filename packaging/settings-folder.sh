# The settings folder and file, made and fixed by root without ever following
# a symbolic link. Sourced by the packages' postinsts and by "cmake --install".
# Entries are tmpfiles.d lines on standard input: "d" for a folder, "f" for a
# file; path, mode, user, group (a ":" in front, as tmpfiles.d has it, is
# ignored: these functions decide themselves when to apply them).

# One line on stderr naming what was refused, with its owner and mode.
veltora_settings_refuse() {
  echo "veltora: $1 ($(stat -c 'owner %U:%G, mode %04a, %F' "$1" 2>/dev/null || echo 'gone')) $2; left alone" >&2
}

# A folder: only a real folder counts.
veltora_settings_is_folder() { [ ! -L "$1" ] && [ -d "$1" ]; }

# Made in one step with its mode (O_EXCL through noclobber, so never through
# a link planted meanwhile), then only its owner set, with chown -h, which
# changes a link itself and never its target. A set-group-ID folder gives the
# file its group already.
veltora_settings_new_file() { # path mode user group
  (set -C; umask "$(printf '%04o' $(( 0777 & ~0$2 )))"; : >"$1") 2>/dev/null || {
    veltora_settings_refuse "$1" "appeared while it was being made"
    return 0
  }
  [ "$(stat -c %U:%G "$1" 2>/dev/null)" = "$3:$4" ] || chown -h "$3:$4" "$1" 2>/dev/null ||
    veltora_settings_refuse "$1" "went away while it was being made"
}

# Creates each folder and file that is missing; never changes one that is
# there, whatever its owner or mode: what an administrator tightened stays.
veltora_settings_folder() {
  while read -r type path mode user group _rest; do
    mode=${mode#:} user=${user#:} group=${group#:}
    case "$type" in
      d)
        if [ -e "$path" ] || [ -L "$path" ]; then
          veltora_settings_is_folder "$path" || veltora_settings_refuse "$path" "is no folder"
          continue
        fi
        # Folders are made in /etc, which only root can change: what mkdir
        # made is still there for chown and chmod.
        mkdir -m 0700 "$path"
        chown -h "$user:$group" "$path"
        chmod "0$mode" "$path"
        ;;
      f)
        if [ -L "$path" ]; then
          veltora_settings_refuse "$path" "is a symbolic link"
          continue
        fi
        [ -e "$path" ] && continue
        veltora_settings_new_file "$path" "$mode" "$user" "$group"
        ;;
    esac
  done
}

# Makes the folders and files root's as the entries say, also where they are
# there already: the service package's settings belong to the administrator.
# The folder is taken first, so that nobody else can add, remove or swap an
# entry in it while the file is fixed. Anything but a real folder, or a file
# that is a link, has a second name (a hard link) or lies in a folder others
# can write, is refused with one line and left as it is.
veltora_settings_take() {
  while read -r type path mode user group _rest; do
    mode=${mode#:} user=${user#:} group=${group#:}
    case "$type" in
      d)
        if [ ! -e "$path" ] && [ ! -L "$path" ]; then
          mkdir -m 0700 "$path"
        elif ! veltora_settings_is_folder "$path"; then
          veltora_settings_refuse "$path" "is no folder"
          continue
        fi
        chown -h "$user:$group" "$path"
        # Five digits: a plain 0755 would keep a set-group-ID bit.
        chmod "0$mode" "$path"
        # What others left in it for the settings writers: not theirs now.
        for left in "$path/veltora.reg.lock" "$path/.veltora.reg.tmp"; do
          if [ -L "$left" ] || { [ -e "$left" ] && [ "$(stat -c %u "$left")" != 0 ]; }; then
            rm -f "$left"
          fi
        done
        ;;
      f)
        folder=$(dirname "$path")
        case "$(stat -c '%u %A' "$folder" 2>/dev/null)" in
          "0 d"????-??-?) ;;
          *) veltora_settings_refuse "$folder" "is open to others"; continue ;;
        esac
        if [ ! -e "$path" ] && [ ! -L "$path" ]; then
          veltora_settings_new_file "$path" "$mode" "$user" "$group"
        elif [ -L "$path" ] || [ ! -f "$path" ]; then
          veltora_settings_refuse "$path" "is no plain file"
        elif [ "$(stat -c %h "$path")" != 1 ]; then
          veltora_settings_refuse "$path" "has more than one name (hard links)"
        else
          chown -h "$user:$group" "$path"
          chmod "0$mode" "$path"
        fi
        ;;
    esac
  done
}
