// Option-word test.
#include "runtime/print_option.hpp"

#include <cstring>

#include "runtime/msg.hpp"
#include "runtime/store.hpp"

int inp_option_word_in(const char* text, const char* word) {
  char buf[kOptionWordBytes + 1];
  std::strncpy(buf, text, kOptionWordBytes);
  // strncpy writes no terminator when text fills all 64 bytes, so strstr depends on this zero.
  buf[kOptionWordBytes] = '\0';
  const char* at = std::strstr(buf, word);
  if (at == nullptr) return 0;
  // Testing at == buf first keeps at[-1] inside the buffer. In "A-PRINT", PRINT is found at index
  // 2 and the '-' at index 1 gives -1.
  if (at == buf || at[-1] == '+') return 1;
  if (at[-1] == '-') return -1;
  return 0;
}

int inp_option_word(const char* store_name, const char* word, int broadcast) {
  char buf[kOptionWordBytes + 1] = {};
  if (msg_master) store_read(store_name, 0, buf, kOptionWordBytes);
  if (broadcast) {
    msg_op(buf, kOptionWordBytes, MSG_BYTE, 0, 'b');
  } else if (!msg_master) {
    return 0;
  }
  buf[kOptionWordBytes] = '\0';
  return inp_option_word_in(buf, word);
}
