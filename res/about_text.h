// The About window's second line, one text for every front end: the Windows
// resource script (read as UTF-8, code page 65001) and the Qt window both
// take it from here. It names what the program does and stays the same in
// both languages, like the version line above it.
#pragma once

#define ABOUT_LINE_TEXT "USV-Überwachung"
