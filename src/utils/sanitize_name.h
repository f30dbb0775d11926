// The name sanitiser of family and part names.
#pragma once

namespace gridbrick {

// Checks a name and, with a buffer (at least as long as the name plus one), writes a corrected
// copy with '_' in place of every invalid character (and, with upcase, lower-case letters in
// upper case). Not strict: letters, digits and ! # % & + , - . / : ^ _ { } ~ are valid. Strict:
// everything but " $ ' * / ? [ \ ] ` | is valid. Answers 1 when the name is valid unchanged.
// Takes the process-wide lock while workers run.
[[nodiscard]] int sanitize_name(const char* name, char* buffer, int upcase, int strict);

}  // namespace gridbrick
