#include "folder_watch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "safe_file.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using Strings = std::vector<std::string>;

constexpr int kNotifications = 0;
constexpr int kPollMilliseconds = 20;
constexpr int kLongWait = 5000;  // a change must be seen well within it
constexpr int kQuietWait = 300;  // long enough for a change to be seen, were there one

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// As editors save: a new file beside the old one, renamed over it.
void renameSave(const std::string& path, const std::string& text) {
  writeText(path + ".swp", text);
  ASSERT_EQ(std::rename((path + ".swp").c_str(), path.c_str()), 0);
}

void makeFolder(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }

long long millisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Every path reported until nothing more comes for a while, each wake's list as it came.
Strings collectChanges(FileWatch& watch, WatchWake& lastWake) {
  Strings all, changed;
  while ((lastWake = waitForChange(watch, kQuietWait, changed)) == WatchWake::kChanged) {
    all.insert(all.end(), changed.begin(), changed.end());
  }
  return all;
}

struct ChangeKind {
  const char* name;
  bool existsBefore;
  void (*change)(const std::string& path);
};

// A rewrite keeps the size, so that polling must see the write time.
const ChangeKind kChangeKinds[] = {
    {"rewritten_in_place", true, [](const std::string& path) { writeText(path, "after!"); }},
    {"saved_by_rename", true, [](const std::string& path) { renameSave(path, "after!"); }},
    {"created", false, [](const std::string& path) { writeText(path, "after!"); }},
    {"removed", true, [](const std::string& path) { ASSERT_EQ(std::remove(path.c_str()), 0); }},
};

struct WatchCase {
  ChangeKind kind;
  int pollMilliseconds;
};

void PrintTo(const WatchCase& watchCase, std::ostream* out) {
  *out << watchCase.kind.name << ", every " << watchCase.pollMilliseconds << " ms";
}

std::string caseName(const testing::TestParamInfo<WatchCase>& info) {
  return std::string(info.param.kind.name) +
         (info.param.pollMilliseconds == kNotifications ? "_notified" : "_polled");
}

std::vector<WatchCase> allCases() {
  std::vector<WatchCase> cases;
  for (const ChangeKind& kind : kChangeKinds) {
    cases.push_back({kind, kNotifications});
    cases.push_back({kind, kPollMilliseconds});
  }
  return cases;
}

class FolderWatchChangeTest : public testing::TestWithParam<WatchCase> {};

// The same change to a neighbour in the folder never wakes the caller; to the watched file it
// does, with the path exactly as given, once.
TEST_P(FolderWatchChangeTest, ReportsTheWatchedFileAloneAsGiven) {
  const WatchCase& param = GetParam();
  ScratchDirectory scratch;
  makeFolder(scratch.path("pictures"));
  const std::string watched = scratch.path("pictures//title.bmp");
  const std::string neighbour = scratch.path("pictures/other.bmp");
  if (param.kind.existsBefore) {
    writeText(watched, "before");
    writeText(neighbour, "before");
  }
  WatchStart start = watchFiles({watched}, param.pollMilliseconds);
  ASSERT_NE(start.watch, nullptr) << start.error;
  Strings changed;

  param.kind.change(neighbour);
  EXPECT_EQ(waitForChange(*start.watch, kQuietWait, changed), WatchWake::kTimedOut);
  EXPECT_TRUE(changed.empty());

  param.kind.change(watched);
  ASSERT_EQ(waitForChange(*start.watch, kLongWait, changed), WatchWake::kChanged);
  EXPECT_EQ(changed, Strings{watched});
  WatchWake lastWake;
  EXPECT_EQ(collectChanges(*start.watch, lastWake), Strings{});
  EXPECT_EQ(lastWake, WatchWake::kTimedOut);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FolderWatchChangeTest, testing::ValuesIn(allCases()), caseName);

class FolderWatchFormTest : public testing::TestWithParam<int> {};

std::string formName(const testing::TestParamInfo<int>& info) {
  return info.param == kNotifications ? "notified" : "polled";
}

// Two folders holding the same name, and one folder named two ways: each file is told apart by
// its folder, reported once and under its own path.
TEST_P(FolderWatchFormTest, ReportsFilesOfSeveralFoldersOnceEach) {
  ScratchDirectory scratch;
  makeFolder(scratch.path("a"));
  makeFolder(scratch.path("b"));
  const std::string inA = scratch.path("a/x.bmp");
  const std::string inB = scratch.path("b/x.bmp");
  const std::string otherInB = scratch.path("b/./y.bmp");
  for (const std::string& path : {inA, inB, otherInB}) writeText(path, "before");
  WatchStart start = watchFiles({inA, inB, otherInB, inA}, GetParam());
  ASSERT_NE(start.watch, nullptr) << start.error;

  renameSave(otherInB, "after");
  renameSave(inA, "after");
  WatchWake lastWake;
  Strings reported = collectChanges(*start.watch, lastWake);
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, (Strings{inA, otherInB}));
  EXPECT_EQ(lastWake, WatchWake::kTimedOut);
}

// A wait ends in about the time asked, never before it.
TEST_P(FolderWatchFormTest, TimesOutAfterTheTimeAsked) {
  ScratchDirectory scratch;
  writeText(scratch.path("a.bmp"), "unchanged");
  WatchStart start = watchFiles({scratch.path("a.bmp")}, GetParam());
  ASSERT_NE(start.watch, nullptr) << start.error;
  Strings changed;
  for (int asked : {0, 150}) {
    const Clock::time_point begun = Clock::now();
    EXPECT_EQ(waitForChange(*start.watch, asked, changed), WatchWake::kTimedOut);
    const long long waited = millisecondsSince(begun);
    EXPECT_GE(waited, asked);
    EXPECT_LT(waited, asked + 2000);
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, FolderWatchFormTest,
                         testing::Values(kNotifications, kPollMilliseconds), formName);

// A file being written, made or rewritten in place, is reported once its writer closes it, not
// half written.
TEST(FolderWatchTest, ReportsAFileWrittenInPlaceWhenItsWriterClosesIt) {
  ScratchDirectory scratch;
  const std::string made = scratch.path("made.bmp");
  const std::string rewritten = scratch.path("rewritten.bmp");
  writeText(rewritten, "before");
  WatchStart start = watchFiles({made, rewritten}, kNotifications);
  ASSERT_NE(start.watch, nullptr) << start.error;
  for (const std::string& file : {made, rewritten}) {
    std::ofstream writer(file, std::ios::binary | std::ios::trunc);
    writer << "half" << std::flush;
    Strings changed;
    EXPECT_EQ(waitForChange(*start.watch, kQuietWait, changed), WatchWake::kTimedOut) << file;
    writer << " and the rest";
    writer.close();
    ASSERT_EQ(waitForChange(*start.watch, kLongWait, changed), WatchWake::kChanged);
    EXPECT_EQ(changed, Strings{file});
  }
}

// A folder that does not exist yet cannot be watched: its files are polled until it can be.
TEST(FolderWatchTest, SeesAFileInAFolderMadeAfterTheWatchBegan) {
  ScratchDirectory scratch;
  const std::string file = scratch.path("later/a.bmp");
  WatchStart start = watchFiles({file}, kNotifications);
  ASSERT_NE(start.watch, nullptr) << start.error;
  Strings changed;
  EXPECT_EQ(waitForChange(*start.watch, 700, changed), WatchWake::kTimedOut);
  makeFolder(scratch.path("later"));
  writeText(file, "new");
  ASSERT_EQ(waitForChange(*start.watch, kLongWait, changed), WatchWake::kChanged);
  EXPECT_EQ(changed, Strings{file});
  // Watched by its notifications from then on.
  renameSave(file, "newer");
  const Clock::time_point begun = Clock::now();
  ASSERT_EQ(waitForChange(*start.watch, kLongWait, changed), WatchWake::kChanged);
  EXPECT_LT(millisecondsSince(begun), 400);
  EXPECT_EQ(changed, Strings{file});
}

// A watched folder renamed away no longer holds the files: they count as removed, and one made
// again under the old name is seen.
TEST(FolderWatchTest, FollowsTheNamesWhenTheFolderIsRenamed) {
  ScratchDirectory scratch;
  makeFolder(scratch.path("pictures"));
  const std::string file = scratch.path("pictures/a.bmp");
  writeText(file, "before");
  WatchStart start = watchFiles({file}, kNotifications);
  ASSERT_NE(start.watch, nullptr) << start.error;
  Strings changed;
  ASSERT_EQ(std::rename(scratch.path("pictures").c_str(), scratch.path("moved").c_str()), 0);
  ASSERT_EQ(waitForChange(*start.watch, kLongWait, changed), WatchWake::kChanged);
  EXPECT_EQ(changed, Strings{file});
  writeText(scratch.path("moved/a.bmp"), "not watched any more");
  EXPECT_EQ(waitForChange(*start.watch, 700, changed), WatchWake::kTimedOut);
  makeFolder(scratch.path("pictures"));
  writeText(file, "again");
  ASSERT_EQ(waitForChange(*start.watch, kLongWait, changed), WatchWake::kChanged);
  EXPECT_EQ(changed, Strings{file});
}

// A folder renamed away and back before the wait ends its watch, and its files are compared
// instead: those reported already are not reported again.
TEST(FolderWatchTest, ReportsNothingForAFolderRenamedAwayAndBack) {
  ScratchDirectory scratch;
  makeFolder(scratch.path("pictures"));
  const std::string file = scratch.path("pictures/a.bmp");
  writeText(file, "before");
  WatchStart start = watchFiles({file}, kNotifications);
  ASSERT_NE(start.watch, nullptr) << start.error;
  Strings changed;
  renameSave(file, "after");
  ASSERT_EQ(waitForChange(*start.watch, kLongWait, changed), WatchWake::kChanged);
  ASSERT_EQ(std::rename(scratch.path("pictures").c_str(), scratch.path("moved").c_str()), 0);
  ASSERT_EQ(std::rename(scratch.path("moved").c_str(), scratch.path("pictures").c_str()), 0);
  EXPECT_EQ(waitForChange(*start.watch, 700, changed), WatchWake::kTimedOut);
  renameSave(file, "again");
  ASSERT_EQ(waitForChange(*start.watch, kLongWait, changed), WatchWake::kChanged);
  EXPECT_EQ(changed, Strings{file});
}

// --- Stopping ----------------------------------------------------------------------------------

struct SignalState {
  struct sigaction action;
  bool blocked;
};

SignalState signalState(int signalNumber) {
  SignalState state{};
  sigaction(signalNumber, nullptr, &state.action);
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  state.blocked = sigismember(&mask, signalNumber) == 1;
  return state;
}

// The stop signals as a terminal gives them, whatever this test was started with (a shell's
// background job ignores SIGINT, nohup SIGHUP). Each test runs in a process of its own.
void defaultStopSignals() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    signal(signalNumber, SIG_DFL);
    sigaddset(&stops, signalNumber);
  }
  pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

class FolderWatchStopTest : public testing::TestWithParam<int> {
 protected:
  void SetUp() override { defaultStopSignals(); }
  ScratchDirectory scratch;
  std::string file = scratch.path("a.bmp");
};

TEST_P(FolderWatchStopTest, ASignalDuringTheWaitEndsIt) {
  const SignalState before = signalState(SIGINT);
  {
    WatchStart start = watchFiles({file}, GetParam());
    ASSERT_NE(start.watch, nullptr) << start.error;
    // Started after the watch, the thread holds the signal too: it reaches the waiting one.
    std::thread sender([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      kill(getpid(), SIGINT);
    });
    Strings changed;
    const Clock::time_point begun = Clock::now();
    EXPECT_EQ(waitForChange(*start.watch, kLongWait, changed), WatchWake::kInterrupted);
    EXPECT_LT(millisecondsSince(begun), kLongWait / 2);
    sender.join();
  }
  // Once the watch has gone, the signal's handling and mask are as they were.
  const SignalState after = signalState(SIGINT);
  EXPECT_EQ(after.action.sa_handler, before.action.sa_handler);
  EXPECT_EQ(after.blocked, before.blocked);
}

TEST_P(FolderWatchStopTest, ASignalWhileBusyEndsTheNextWaitAtOnce) {
  WatchStart start = watchFiles({file}, GetParam());
  ASSERT_NE(start.watch, nullptr) << start.error;
  Strings changed;
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    kill(getpid(), signalNumber);
    const Clock::time_point begun = Clock::now();
    EXPECT_EQ(waitForChange(*start.watch, kLongWait, changed), WatchWake::kInterrupted);
    EXPECT_LT(millisecondsSince(begun), 1000);
    // Answered once: the next wait waits.
    EXPECT_EQ(waitForChange(*start.watch, 50, changed), WatchWake::kTimedOut);
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, FolderWatchStopTest,
                         testing::Values(kNotifications, kPollMilliseconds), formName);

// A file being replaced when the signal comes is finished; the next wait then ends.
TEST(FolderWatchSignalTest, APendingWriteFinishesBeforeTheStop) {
  defaultStopSignals();
  ScratchDirectory scratch;
  const std::string target = scratch.path("episode.z4k");
  writeText(target, "old");
  WatchStart start = watchFiles({target}, kNotifications);
  ASSERT_NE(start.watch, nullptr) << start.error;
  PendingFile pending;
  ASSERT_TRUE(beginReplace(pending, target.c_str()));
  appendBytes(pending, "new", 3);
  kill(getpid(), SIGINT);
  ASSERT_TRUE(commitReplace(pending));
  EXPECT_EQ(readText(target), "new");
  Strings changed;
  EXPECT_EQ(waitForChange(*start.watch, kLongWait, changed), WatchWake::kInterrupted);
}

volatile sig_atomic_t otherSignalTaken = 0;

// The caller's own blocked signals stay blocked in the wait: only the stop signals come through.
TEST(FolderWatchSignalTest, OtherBlockedSignalsStayBlockedInTheWait) {
  defaultStopSignals();
  ScratchDirectory scratch;
  struct sigaction noteIt {
  }, before{};
  noteIt.sa_handler = [](int) { otherSignalTaken = 1; };
  sigaction(SIGUSR1, &noteIt, &before);
  sigset_t other, maskBefore;
  sigemptyset(&other);
  sigaddset(&other, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &other, &maskBefore);
  {
    WatchStart start = watchFiles({scratch.path("a.bmp")}, kNotifications);
    ASSERT_NE(start.watch, nullptr) << start.error;
    kill(getpid(), SIGUSR1);
    Strings changed;
    EXPECT_EQ(waitForChange(*start.watch, 100, changed), WatchWake::kTimedOut);
    EXPECT_EQ(otherSignalTaken, 0);
  }
  pthread_sigmask(SIG_SETMASK, &maskBefore, nullptr);  // the pending one is taken here
  EXPECT_EQ(otherSignalTaken, 1);
  sigaction(SIGUSR1, &before, nullptr);
}

// nohup's SIGHUP stays ignored: it does not stop the watch.
TEST(FolderWatchSignalTest, AnIgnoredSignalStaysIgnored) {
  defaultStopSignals();
  ScratchDirectory scratch;
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGHUP, &ignore, &before);
  {
    WatchStart start = watchFiles({scratch.path("a.bmp")}, kNotifications);
    ASSERT_NE(start.watch, nullptr) << start.error;
    kill(getpid(), SIGHUP);
    Strings changed;
    EXPECT_EQ(waitForChange(*start.watch, 100, changed), WatchWake::kTimedOut);
  }
  EXPECT_EQ(signalState(SIGHUP).action.sa_handler, SIG_IGN);
  sigaction(SIGHUP, &before, nullptr);
}

// A stop asked for between two watches, the new one made before the old one goes, ends the new
// one's wait; one asked for after the last wait is answered by the watch's end, not by the
// signal's default action.
TEST(FolderWatchSignalTest, AStopBetweenWatchesReachesTheNextOne) {
  defaultStopSignals();
  ScratchDirectory scratch;
  const std::string file = scratch.path("a.bmp");
  WatchStart first = watchFiles({file}, kNotifications);
  ASSERT_NE(first.watch, nullptr) << first.error;
  kill(getpid(), SIGTERM);
  WatchStart second = watchFiles({file}, kPollMilliseconds);
  ASSERT_NE(second.watch, nullptr) << second.error;
  first.watch.reset();
  Strings changed;
  EXPECT_EQ(waitForChange(*second.watch, kLongWait, changed), WatchWake::kInterrupted);
  kill(getpid(), SIGINT);
  second.watch.reset();
  EXPECT_FALSE(signalState(SIGINT).blocked);
}

}  // namespace
