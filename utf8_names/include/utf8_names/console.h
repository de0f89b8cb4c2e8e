// The console's text encoding while a program runs.
#pragma once

namespace utf8_names {

// Makes a Windows console show the program's UTF-8 messages as the characters
// they are (its output code page UTF-8 while the program runs, the old one
// back at exit). Does nothing elsewhere, or when the console refuses. Never
// fails.
void use_utf8_console();

} // namespace utf8_names
