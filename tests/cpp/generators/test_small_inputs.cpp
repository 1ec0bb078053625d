// A sweep of small awkward inputs that every call must get through. A loop
// that never ends cannot be stopped from inside the process that runs it, so
// every case runs in a child process of its own under a time limit, its
// parameters printed before it starts: a case that hangs fails within seconds
// and by name, and the rest of the sweep and the other test programs still run.
// This program has a meson test of its own for the same reason.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "generators/mar.hpp"
#include "generators/mnar.hpp"
#include "helpers.hpp"

using namespace gapwright;
using namespace gw_test;

namespace {

// Seconds after which a case is taken to loop forever. Cases take a few
// milliseconds, the slowest about one second, and under AddressSanitizer up
// to eight times as long; the limit leaves room for a busy machine.
#ifdef __SANITIZE_ADDRESS__
constexpr unsigned time_limit = 30;
#else
constexpr unsigned time_limit = 10;
#endif
// After this many cases that did not finish the sweep stops, well inside the
// meson timeout (tripled by scripts/sanitize.sh), and names them.
constexpr std::size_t most_unfinished = 3;

// The salt these inputs were always drawn with.
struct FileDice : Dice {
  explicit FileDice(std::uint64_t seed) : Dice(seed ^ 0x5EEDF00DULL) {}
};

struct Case {
  std::uint64_t seed = 0;
  bool mar = false;
  Mode mode;
  Matrix before;
  double rate = 0.0, k = 0.0;
  std::string name;
};

// Empty shapes, non-finite data, rates and caps of every kind, zero blobs.
Case make_case(std::uint64_t seed) {
  const std::vector<double> rates = {0.0, -0.1, qnan, 0.05, 0.3, 0.6, 0.79, 0.95, 1.5, 1e300, -2.0};
  const std::vector<double> caps = {0.8, 0.8, 1.0, 2.0, 0.0, -1.0, qnan, inf};
  const std::vector<double> specials = {qnan, inf, -inf, -0.0, 0.0, 1e308, -1e308};
  FileDice d(seed + 100000);
  Case c;
  c.seed = seed;
  const std::size_t rows = d.chance(0.05) ? 0 : 1 + d.below(50);
  const std::size_t cols = d.chance(0.05) ? 0 : 1 + d.below(10);
  c.before = random_matrix(d, rows, cols, d.pick<double>({0.0, 0.1, 0.5}));
  if (d.chance(0.3))
    for (double& v : c.before.cells())
      if (d.chance(0.1)) v = d.pick(specials);
  if (d.chance(0.05))  // a fully missing column
    for (std::size_t r = 0; r < rows && cols > 0; ++r) c.before.at(r, 0) = qnan;
  c.rate = d.pick(rates);
  c.k = d.pick(caps);
  const std::vector<Mode> modes = {
      mode::GM{d.pick<double>({0.5, 0.0, 0.99, -1.0, qnan}), d.pick<double>({0.0, 0.1, 2.0})},
      mode::MAX{}, mode::MIN{},
      mode::BLOCK{d.pick<double>({0.5, 0.0, 1.0, inf, qnan}), d.pick<double>({0.5, 0.05, 1.0, inf})},
      mode::BLOB{d.pick<std::size_t>({0, 1, 3, 7})}};
  c.mode = d.pick(modes);
  c.mar = !is_pattern(c.mode) && d.chance(0.5);
  char numbers[80];
  std::snprintf(numbers, sizeof numbers, " %zux%zu rate %g K %g", rows, cols, c.rate, c.k);
  c.name = "seed " + std::to_string(seed) + (c.mar ? " MAR " : " MNAR ") + debug_text(c.mode) +
           numbers;
  return c;
}

// Exit statuses of a child that was not killed.
constexpr int ended_with_value = 0, checks_failed = 1, ended_with_error = 2;

// Every loop either makes progress with a chance bounded away from zero or
// is recognised as stuck: the call returns, with a value, with the error its
// kind of call gives up with, or with one of the known internal failures.
// Whatever happened, only holes were written.
void run_case(const Case& c, bool& with_value) {
  const std::vector<std::string> known_failures = {
      "Sample is nan", "Failed to calculate pearson_correlation: EmptyInput",
      "cannot sample empty range", "mid > len", "index out of range"};
  Matrix m = c.before;
  try {
    Result<void> result;
    if (c.mar) {
      Mar g{c.mode, c.k, expand_seed(c.seed)};
      result = drop_in_place(g, m, c.rate, {});
      if (!result) {
        ASSERT_TRUE(holds<IterationLimit>(result));
      }
    } else {
      Mnar g{c.mode, c.k, expand_seed(c.seed)};
      result = drop_in_place(g, m, c.rate, {});
      if (!result) {
        ASSERT_TRUE(holds<CannotRemoveMore>(result));
      } else if (!std::holds_alternative<mode::BLOB>(c.mode)) {
        EXPECT_EQ(new_holes(c.before, m),
                  expected_target(c.rate, c.k, c.before.rows(), c.before.cols()));
      }
    }
    with_value = result.has_value();
  } catch (const InternalFailure& f) {
    bool known = false;
    for (const std::string& text : known_failures) known = known || f.message.starts_with(text);
    EXPECT_TRUE(known) << f.message;
  }
  ASSERT_NE(new_holes(c.before, m), static_cast<std::size_t>(-1));
}

// The child: run the case under the alarm, print what failed, and end
// without unwinding anything the parent owns.
[[noreturn]] void run_in_child(const Case& c, const sigset_t& usual_mask) {
  sigprocmask(SIG_SETMASK, &usual_mask, nullptr);
  alarm(time_limit);
  testing::TestPartResultArray failures;
  bool with_value = false;
  {
    const testing::ScopedFakeTestPartResultReporter reporter(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    run_case(c, with_value);
  }
  for (int i = 0; i < failures.size(); ++i) {
    const testing::TestPartResult& f = failures.GetTestPartResult(i);
    std::fprintf(stderr, "%s:%d: %s\n", f.file_name() ? f.file_name() : "?", f.line_number(),
                 f.message());
  }
  std::fflush(stderr);
  _exit(failures.size() > 0 ? checks_failed : with_value ? ended_with_value : ended_with_error);
}

// fork() copies only the calling thread: a lock that another thread (a TBB
// worker) held at that moment stays locked in the child for good. The cases
// run in the children only, so the parent must stay single-threaded.
int thread_count() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  return -1;
}

struct Ending {
  int status = 0;
  bool killed = false;  // by the parent, past the deadline
};

// Wait for the child, sleeping until it ends (SIGCHLD, blocked in the parent,
// so sigtimedwait can take it) or the deadline passes. The child's alarm
// normally ends a hung case; should it not, the parent kills the child once
// the deadline has passed. A SIGCHLD left over from an earlier child only
// costs one more look.
Ending wait_for(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  sigset_t child_ended;
  sigemptyset(&child_ended);
  sigaddset(&child_ended, SIGCHLD);
  Ending e;
  for (;;) {
    const pid_t done = waitpid(pid, &e.status, WNOHANG);
    if (done == pid) return e;
    if (done == -1 && errno != EINTR) {
      ADD_FAILURE() << "waitpid: " << std::strerror(errno);
      return e;
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      kill(pid, SIGKILL);
      waitpid(pid, &e.status, 0);
      e.killed = true;
      return e;
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    sigtimedwait(&child_ended, nullptr, &timeout);
  }
}

}  // namespace

TEST(Properties, EverySmallInputFinishes) {
  constexpr std::uint64_t cases = 3000;
  std::size_t finished = 0, succeeded = 0, broken = 0;
  std::string unfinished;  // repeated at the end, past the thousands of case lines
  sigset_t child_ended, usual_mask;
  sigemptyset(&child_ended);
  sigaddset(&child_ended, SIGCHLD);
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &child_ended, &usual_mask), 0);
  for (std::uint64_t seed = 0; seed < cases; ++seed) {
    const Case c = make_case(seed);
    ASSERT_EQ(thread_count(), 1) << "threads running in the parent before " << c.name;
    std::printf("%s\n", c.name.c_str());
    std::fflush(stdout);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(time_limit + 2);
    const pid_t pid = fork();
    ASSERT_NE(pid, -1) << "fork: " << std::strerror(errno);
    if (pid == 0) run_in_child(c, usual_mask);
    const Ending e = wait_for(pid, deadline);
    std::string problem;
    if (e.killed) {
      problem = "still running after " + std::to_string(time_limit + 2) + " s, killed";
    } else if (WIFSIGNALED(e.status) && WTERMSIG(e.status) == SIGALRM) {
      problem = "still running after " + std::to_string(time_limit) + " s, the time limit";
    } else if (WIFSIGNALED(e.status)) {
      problem = "ended by signal " + std::to_string(WTERMSIG(e.status)) + " (" +
                strsignal(WTERMSIG(e.status)) + ")";
    } else if (!WIFEXITED(e.status) || (WEXITSTATUS(e.status) != ended_with_value &&
                                        WEXITSTATUS(e.status) != ended_with_error)) {
      problem = "failed with exit status " + std::to_string(WEXITSTATUS(e.status)) +
                " (what failed is printed above)";
    } else {
      ++finished;
      succeeded += WEXITSTATUS(e.status) == ended_with_value;
    }
    if (!problem.empty()) {
      ADD_FAILURE() << c.name << ": " << problem;
      unfinished += c.name + ": " + problem + "\n";
      if (++broken == most_unfinished) break;
    }
  }
  sigprocmask(SIG_SETMASK, &usual_mask, nullptr);
  EXPECT_EQ(finished, cases) << unfinished;
  EXPECT_GT(succeeded, 1000u);
}
