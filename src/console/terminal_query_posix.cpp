// Asking a POSIX terminal. The questions go to standard output and the answers are read from
// standard input, which must both be the terminal, with echo and canonical input off (ISIG
// stays: Ctrl-C still makes its signal, which waits, blocked, until the modes are back).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "terminal_query.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// More than any terminal answers; of a flood of other bytes only the latest are kept, so an
// answer at its end is still found.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;
// DA1's answer is shorter than this: a search for it starts this far before the new bytes.
constexpr std::size_t kAnswerOverlap = 256;

int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<std::size_t>(written);
  }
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

// Reads what is there within `waitMilliseconds` (0: only what already is); false at the end of
// the wait or of the input.
bool readSome(std::string& bytes, int waitMilliseconds) {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  const int ready = poll(&input, 1, waitMilliseconds);
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return false;
  char block[4096];
  const ssize_t got = read(STDIN_FILENO, block, sizeof block);
  if (got < 0) return errno == EINTR || errno == EAGAIN;
  if (got == 0) return false;
  if (bytes.size() + static_cast<std::size_t>(got) > kMaxAnswerBytes) {
    bytes.erase(0, bytes.size() + static_cast<std::size_t>(got) - kMaxAnswerBytes);
  }
  bytes.append(block, static_cast<std::size_t>(got));
  return true;
}

void readAnswers(TerminalAnswer& answer, Clock::time_point deadline) {
  for (;;) {
    const int left = millisecondsUntil(deadline);
    const std::size_t before = answer.bytes.size();
    if (left == 0 || !readSome(answer.bytes, left)) return;
    // The bytes before may have been dropped meanwhile: the search starts no later than the end.
    const std::size_t from = std::min(before, answer.bytes.size());
    if (holdsAttributes(answer.bytes, from > kAnswerOverlap ? from - kAnswerOverlap : 0)) {
      answer.attributes = true;
      return;
    }
  }
}

sigset_t blockStopAndEnd() {
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  for (int signalNumber : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU}) {
    sigaddset(&blocked, signalNumber);
  }
  sigprocmask(SIG_BLOCK, &blocked, &previous);
  return previous;
}

bool sameDevice(int first, int second) {
  struct stat one {};
  struct stat other {};
  return fstat(first, &one) == 0 && fstat(second, &other) == 0 && one.st_rdev == other.st_rdev;
}

}  // namespace

TerminalWindow terminalWindow() {
  TerminalWindow window;
  struct winsize size {};
  if (isatty(STDOUT_FILENO) == 0 || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return window;
  window.columns = size.ws_col;
  window.rows = size.ws_row;
  window.pixelWidth = size.ws_xpixel;
  window.pixelHeight = size.ws_ypixel;
  return window;
}

bool outputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

bool terminalCanBeAsked() {
  return isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0 &&
         sameDevice(STDIN_FILENO, STDOUT_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp();
}

TerminalAnswer askTerminal(const std::string& questions, int waitMilliseconds) {
  TerminalAnswer answer;
  if (!terminalCanBeAsked()) return answer;
  const sigset_t previousMask = blockStopAndEnd();
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    quiet.c_cc[VMIN] = 0;
    quiet.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0) {
      writeAll(STDOUT_FILENO, questions);
      readAnswers(answer, Clock::now() + std::chrono::milliseconds(waitMilliseconds));
      // What the terminal sent with the last answer, read now; when it never finished
      // answering, whatever came in the meantime is thrown away.
      while (readSome(answer.bytes, 0)) {
      }
      if (!answer.attributes) tcflush(STDIN_FILENO, TCIFLUSH);
      tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
  }
  sigprocmask(SIG_SETMASK, &previousMask, nullptr);
  return answer;
}

namespace {

// Starts tmux with `arguments` (its standard input and error the null device, its output a
// pipe); the child's id and the pipe's reading end, or -1.
pid_t startTmux(std::vector<std::string> arguments, int& output) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return -1;
  fcntl(pipeEnds[0], F_SETFD, FD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(&argument[0]);
  argv.push_back(nullptr);
  pid_t child = -1;
  const int spawned = posix_spawnp(&child, "tmux", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  if (spawned != 0) {
    close(pipeEnds[0]);
    return -1;
  }
  output = pipeEnds[0];
  return child;
}

// What comes through `fd` until its writer closes it (true) or the deadline (false).
bool readToEnd(int fd, Clock::time_point deadline, std::string& said) {
  while (said.size() < 4096) {
    pollfd output{fd, POLLIN, 0};
    const int ready = poll(&output, 1, millisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char block[256];
    const ssize_t got = read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return true;
    said.append(block, static_cast<std::size_t>(got));
  }
  return false;
}

}  // namespace

std::string tmuxOption(const std::string& name, int waitMilliseconds) {
  const char* tmux = std::getenv("TMUX");
  if (tmux == nullptr || *tmux == '\0') return std::string();
  std::vector<std::string> arguments = {"tmux", "display-message", "-p"};
  const char* pane = std::getenv("TMUX_PANE");
  if (pane != nullptr && *pane != '\0') {
    arguments.push_back("-t");
    arguments.push_back(pane);
  }
  arguments.push_back("#{" + name + "}");
  int output = -1;
  const pid_t child = startTmux(arguments, output);
  if (child < 0) return std::string();
  std::string said;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMilliseconds);
  const bool ended = readToEnd(output, deadline, said);
  close(output);
  // What it printed is all that is wanted: a tmux that is slow to go, or hangs, is not waited
  // for.
  int status = 0;
  if (waitpid(child, &status, WNOHANG) == 0) {
    kill(child, SIGKILL);
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (!ended) return std::string();
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
  return said;
}
