// SPDX-License-Identifier: MIT
// Child processes for tests on POSIX: posix_spawn with pipes (or
// pseudo-terminals) for standard output and standard error (and a pipe for
// standard input when given), drained with poll() until both close, under a
// time limit.
#include "run.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// Runs one child process to its end and collects its output, exit status or fatal signal.
// run_process opens the pipes or terminals, spawns the child with them as its standard streams,
// and closes its own copies of the child's ends. One poll loop then feeds input and drains both
// outputs until they close or time runs out, and waitpid reaps the child afterwards. This order
// matters: end of file arrives only once the parent's write ends are closed.
extern char** environ;

namespace {

// Owns up to two descriptors, with -1 for one that is not open. Closing resets to -1, so a second
// close, or the destructor after an early return, cannot hit a descriptor number that has been
// reused.
struct pipe_pair {
  int read_end = -1;
  int write_end = -1;
  bool open() {
    int fds[2];
    // Close-on-exec keeps the original ends out of the child; the dup2 copies made for its
    // standard streams do not inherit the flag. Otherwise the child would hold the write end of
    // its own standard input and never see its end.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end = fds[0];
    write_end = fds[1];
    return true;
  }
  // A pseudo-terminal in raw mode: the child writes to its terminal side, the
  // test reads the master side.
  bool open_terminal() {
    int master = -1, terminal = -1;
    if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) return false;
    termios mode;
    // Without raw mode the terminal would alter the output, for example turning "\n" into "\r\n".
    if (tcgetattr(terminal, &mode) == 0) {
      cfmakeraw(&mode);
      tcsetattr(terminal, TCSANOW, &mode);
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(terminal, F_SETFD, FD_CLOEXEC);
    read_end = master;
    write_end = terminal;
    return true;
  }
  void close_read() {
    if (read_end >= 0) ::close(read_end);
    read_end = -1;
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
  ~pipe_pair() {
    close_read();
    close_write();
  }
};

std::string errno_text(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

run_result run_process(const std::string& program, const std::vector<std::string>& args,
                       const run_options& options) {
  // A child that exits without reading all of its standard input must not
  // take the test process down with SIGPIPE.
  static const bool sigpipe_ignored = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)sigpipe_ignored;

  run_result result;
  pipe_pair out_pipe, err_pipe, in_pipe;
  bool capture_out = options.stdout_path.empty();
  bool feed_in = !options.stdin_data.empty();
  auto open_output = [](pipe_pair& p, bool terminal) { return terminal ? p.open_terminal() : p.open(); };
  if ((capture_out && !open_output(out_pipe, options.out_terminal)) ||
      !open_output(err_pipe, options.err_terminal) || (feed_in && !in_pipe.open())) {
    result.spawn_error = errno_text("pipe", errno);
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (feed_in) {
    posix_spawn_file_actions_adddup2(&actions, in_pipe.read_end, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (capture_out) {
    posix_spawn_file_actions_adddup2(&actions, out_pipe.write_end, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, options.stdout_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_adddup2(&actions, err_pipe.write_end, 2);
  if (!options.cwd.empty()) {
    // File actions run in the order added, so a relative stdout_path is opened before this change
    // of directory, while a relative program path is looked up after it.
    posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  }

  std::vector<std::string> argv_text;
  argv_text.push_back(program);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argv_text, which must not change until the spawn is done.
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The child gets SIGPIPE as a shell would start it, not ignored as here.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The child holds its own copies of these now.
  out_pipe.close_write();
  // A write end left open here would keep the read end from reporting end of file, and the loop
  // would last until the time limit.
  err_pipe.close_write();
  in_pipe.close_read();
  if (rc != 0) {
    // posix_spawn returns its error number rather than setting errno, so `rc` is what gets
    // translated.
    result.spawn_error = errno_text(("posix_spawn " + program).c_str(), rc);
    return result;
  }

  size_t in_done = 0;
  if (!feed_in) in_pipe.close_write();
  // A blocking write larger than the pipe's free room could stall here while the child waits for
  // its own output to be read, and neither would move on.
  if (in_pipe.write_end >= 0) fcntl(in_pipe.write_end, F_SETFL, O_NONBLOCK);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  char buffer[65536];
  bool hung_up = false;
  while (out_pipe.read_end >= 0 || err_pipe.read_end >= 0) {
    pollfd fds[3];
    int count = 0;
    int out_slot = -1, err_slot = -1, in_slot = -1;
    if (out_pipe.read_end >= 0) {
      out_slot = count;
      fds[count++] = {out_pipe.read_end, POLLIN, 0};
    }
    if (err_pipe.read_end >= 0) {
      err_slot = count;
      fds[count++] = {err_pipe.read_end, POLLIN, 0};
    }
    if (in_pipe.write_end >= 0) {
      in_slot = count;
      fds[count++] = {in_pipe.write_end, POLLOUT, 0};
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Whole milliseconds are counted, so less than one left is already a timeout. Output read so
    // far is kept, and the killed child is still reaped below.
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      result.timed_out = true;
      break;
    }
    int ready = poll(fds, static_cast<nfds_t>(count), static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      kill(pid, SIGKILL);
      result.spawn_error = errno_text("poll", errno);
      break;
    }
    auto drain = [&](int slot, pipe_pair& p, std::string& into) {
      // Tests for any event, since a closed pipe may report only POLLHUP; the read then returns 0
      // and the end is closed. On Linux a terminal master fails with EIO once its other side is
      // closed, which also counts as the end.
      if (slot < 0 || fds[slot].revents == 0) return;
      ssize_t n = read(p.read_end, buffer, sizeof buffer);
      if (n > 0) {
        into.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        p.close_read();
      }
    };
    drain(out_slot, out_pipe, result.out);
    drain(err_slot, err_pipe, result.err);
    // Checked after a read of up to 65536 bytes, so result.out may hold more than the limit: with
    // a limit of 10 and 100 bytes read, 100 are kept. `hung_up` makes sure the signal is sent only
    // once.
    if (options.hang_up_after > 0 && !hung_up && result.out.size() >= options.hang_up_after) {
      hung_up = true;
      if (options.hang_up_by_signal) {
        kill(pid, SIGHUP);
      } else {
        out_pipe.close_read();
      }
    }
    if (in_slot >= 0 && fds[in_slot].revents != 0) {
      // Continues where the last write stopped: if 65536 of 100000 bytes were taken, 34464 remain.
      // A child that no longer reads gives EPIPE, which ends the feeding without failing the run.
      ssize_t n = write(in_pipe.write_end, options.stdin_data.data() + in_done,
                        options.stdin_data.size() - in_done);
      if (n > 0) in_done += static_cast<size_t>(n);
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || in_done == options.stdin_data.size()) {
        in_pipe.close_write();
      }
    }
  }
  // After an early break the input may still be open; closing it gives a child that is still
  // reading its end of file before the wait.
  in_pipe.close_write();

  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) {
      result.spawn_error = errno_text("waitpid", errno);
      return result;
    }
  }
  // A child ended by a signal keeps status -1, so exited() is false; one killed at the time limit
  // shows signal 9 beside timed_out.
  if (WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    result.signal = WTERMSIG(wait_status);
  }
  return result;
}
