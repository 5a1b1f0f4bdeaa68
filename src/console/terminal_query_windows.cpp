// Asking the Windows console. In its virtual-terminal modes the console (Windows Terminal, and
// conhost since Windows 10) reads escape sequences written to it and gives its answers back as
// typed characters, which are read here as key events, never waiting past the deadline.
#include <windows.h>

#include <chrono>

#include "terminal_query.h"

namespace {

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
#ifndef ENABLE_VIRTUAL_TERMINAL_INPUT
#define ENABLE_VIRTUAL_TERMINAL_INPUT 0x0200
#endif

using Clock = std::chrono::steady_clock;

// More than any terminal answers: a flood of other key presses beyond it is dropped, the
// oldest first, so an answer at its end is still found.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;
constexpr std::size_t kAnswerOverlap = 256;

bool consoleMode(DWORD handleName, HANDLE& handle, DWORD& mode) {
  handle = GetStdHandle(handleName);
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

DWORD millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
}

// ESC [ ? digits and semicolons c, from `from` on.
bool holdsAttributes(const std::string& bytes, std::size_t from) {
  for (std::size_t at = bytes.find("\x1b[?", from); at != std::string::npos;
       at = bytes.find("\x1b[?", at + 1)) {
    std::size_t i = at + 3;
    while (i < bytes.size() && ((bytes[i] >= '0' && bytes[i] <= '9') || bytes[i] == ';')) ++i;
    if (i < bytes.size() && bytes[i] == 'c') return true;
  }
  return false;
}

// The characters of the key presses waiting now; false when none were.
bool readWaitingKeys(HANDLE input, std::string& bytes) {
  DWORD waiting = 0;
  if (!GetNumberOfConsoleInputEvents(input, &waiting) || waiting == 0) return false;
  INPUT_RECORD records[64];
  DWORD got = 0;
  if (!ReadConsoleInputW(input, records, 64, &got) || got == 0) return false;
  for (DWORD i = 0; i < got; ++i) {
    const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
    if (records[i].EventType != KEY_EVENT || !key.bKeyDown || key.uChar.UnicodeChar == 0) continue;
    const wchar_t c = key.uChar.UnicodeChar;
    if (bytes.size() >= kMaxAnswerBytes) bytes.erase(0, kMaxAnswerBytes / 2);
    bytes += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return true;
}

}  // namespace

TerminalWindow terminalWindow() {
  TerminalWindow window;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return window;
  window.columns = info.srWindow.Right - info.srWindow.Left + 1;
  window.rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  return window;
}

bool outputIsTerminal() {
  HANDLE output;
  DWORD mode = 0;
  return consoleMode(STD_OUTPUT_HANDLE, output, mode);
}

bool terminalCanBeAsked() {
  HANDLE input;
  HANDLE output;
  DWORD inputMode = 0;
  DWORD outputMode = 0;
  return consoleMode(STD_INPUT_HANDLE, input, inputMode) &&
         consoleMode(STD_OUTPUT_HANDLE, output, outputMode);
}

TerminalAnswer askTerminal(const std::string& questions, int waitMilliseconds) {
  TerminalAnswer answer;
  HANDLE input;
  HANDLE output;
  DWORD inputMode = 0;
  DWORD outputMode = 0;
  if (!consoleMode(STD_INPUT_HANDLE, input, inputMode) ||
      !consoleMode(STD_OUTPUT_HANDLE, output, outputMode)) {
    return answer;
  }
  // Ctrl-C is held off for the moment of the wait, so the modes always come back.
  SetConsoleCtrlHandler(nullptr, TRUE);
  SetConsoleMode(output, outputMode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  const DWORD quiet = (inputMode | ENABLE_VIRTUAL_TERMINAL_INPUT) &
                      ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
  if (SetConsoleMode(input, quiet)) {
    DWORD written = 0;
    WriteConsoleA(output, questions.data(), static_cast<DWORD>(questions.size()), &written,
                  nullptr);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMilliseconds);
    while (!answer.attributes) {
      const DWORD left = millisecondsUntil(deadline);
      if (left == 0 || WaitForSingleObject(input, left) != WAIT_OBJECT_0) break;
      const std::size_t before = answer.bytes.size();
      readWaitingKeys(input, answer.bytes);
      const std::size_t from = before < answer.bytes.size() ? before : answer.bytes.size();
      answer.attributes =
          holdsAttributes(answer.bytes, from > kAnswerOverlap ? from - kAnswerOverlap : 0);
    }
    while (readWaitingKeys(input, answer.bytes)) {
    }
    if (!answer.attributes) FlushConsoleInputBuffer(input);
    SetConsoleMode(input, inputMode);
  }
  SetConsoleMode(output, outputMode);
  SetConsoleCtrlHandler(nullptr, FALSE);
  return answer;
}

std::string tmuxOption(const std::string&, int) { return std::string(); }
