// Messages of work spread over workers, printed afterwards in a fixed order: while a thread holds
// a capture, myprintf on that thread appends to its text instead of printing. Captures nest: the
// innermost one takes the text.
#pragma once

#include <string>

namespace gridbrick {

class message_capture {
 public:
  message_capture();
  ~message_capture();
  message_capture(const message_capture&) = delete;
  message_capture& operator=(const message_capture&) = delete;
  std::string text;

 private:
  message_capture* outer_;
};

}  // namespace gridbrick
