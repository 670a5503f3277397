// Times starts of a program, for spawn_bench.py: the same clock and the same /proc check for both
// ways, so that only the way the program is started differs.
//
//   spawn_probe bare PROGRAM ARG ROUNDS
//       posix_spawn(PROGRAM, {PROGRAM, ARG}) with stdout and stderr on /dev/null, as the server does
//   spawn_probe server PORT SERVER_PID PROGRAM ARG ROUNDS
//       POST /stop (not timed), then POST /start {"path": PROGRAM, "arg": ARG} on one kept-alive
//       connection to 127.0.0.1:PORT; the child is the SERVER_PID's child that runs PROGRAM
//
// Prints one line per round: microseconds to "running" (its /proc/PID/exe is PROGRAM and its
// /proc/PID/cmdline is PROGRAM and ARG: exec has set up the new image) and to the second mark
// (bare: posix_spawn returned; server: the reply read in full).
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static const char* program;
static const char* arg;
static char expected_cmdline[8192];
static size_t expected_cmdline_size;

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

static void die(const char* what) {
  fprintf(stderr, "spawn_probe: %s: %s\n", what, strerror(errno));
  exit(1);
}

static int runs_program(pid_t pid) {
  char path[64], exe[4096], cmdline[8192];
  snprintf(path, sizeof path, "/proc/%d/exe", (int)pid);
  ssize_t n = readlink(path, exe, sizeof exe - 1);
  if (n < 0) return 0;
  exe[n] = 0;
  if (strcmp(exe, program) != 0) return 0;
  snprintf(path, sizeof path, "/proc/%d/cmdline", (int)pid);
  int fd = open(path, O_RDONLY);
  if (fd < 0) return 0;
  n = read(fd, cmdline, sizeof cmdline);
  close(fd);
  return n == (ssize_t)expected_cmdline_size && memcmp(cmdline, expected_cmdline, n) == 0;
}

static long last_pid(void) {
  char text[32] = {0};
  int fd = open("/proc/sys/kernel/ns_last_pid", O_RDONLY);
  if (fd < 0 || read(fd, text, sizeof text - 1) <= 0) die("ns_last_pid");
  close(fd);
  return atol(text);
}

static pid_t parent_of(long pid) {
  char path[64], stat[512];
  snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  int fd = open(path, O_RDONLY);
  if (fd < 0) return -1;
  ssize_t n = read(fd, stat, sizeof stat - 1);
  close(fd);
  if (n <= 0) return -1;
  stat[n] = 0;
  const char* end = strrchr(stat, ')');
  int ppid = -1;
  char state;
  if (end == NULL || sscanf(end + 1, " %c %d", &state, &ppid) != 2) return -1;
  return ppid;
}

static void bare(int rounds) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {(char*)program, (char*)arg, NULL};
  for (int r = 0; r < rounds; ++r) {
    pid_t pid;
    double start = now_us();
    int rc = posix_spawn(&pid, program, &actions, NULL, argv, environ);
    double returned = now_us() - start;
    if (rc != 0) {
      errno = rc;
      die("posix_spawn");
    }
    while (!runs_program(pid)) {
    }
    double running = now_us() - start;
    kill(pid, SIGKILL);
    waitpid(pid, NULL, 0);
    printf("%.1f %.1f\n", running, returned);
  }
  posix_spawn_file_actions_destroy(&actions);
}

static void send_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) die("send");
    data += n;
    size -= (size_t)n;
  }
}

// Replies read so far on the connection.
static char reply[65536];
static size_t reply_size;

// The status of the first whole reply, which is then dropped; 0 if none is whole yet.
static int reply_status(void) {
  char* end = memmem(reply, reply_size, "\r\n\r\n", 4);
  if (end == NULL) return 0;
  size_t head = (size_t)(end - reply) + 4;
  char* length = memmem(reply, head, "Content-Length: ", 16);
  size_t body = length ? strtoul(length + 16, NULL, 10) : 0;
  if (reply_size < head + body) return 0;
  int status = atoi(reply + 9);
  memmove(reply, reply + head + body, reply_size - head - body);
  reply_size -= head + body;
  return status;
}

// The status of the next reply. Without `wait`, 0 when it has not arrived whole yet.
static int read_reply(int fd, int wait) {
  for (;;) {
    int status = reply_status();
    if (status) return status;
    ssize_t n = recv(fd, reply + reply_size, sizeof reply - reply_size, wait ? 0 : MSG_DONTWAIT);
    if (n == 0) {
      fprintf(stderr, "spawn_probe: the server closed the connection\n");
      exit(1);
    }
    if (n < 0) {
      if (!wait && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
      die("recv");
    }
    reply_size += (size_t)n;
  }
}

static void server(int port, pid_t server_pid, int rounds) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons(port)};
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) die("connect");
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  const char* stop = "POST /stop HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
  char body[8192], start_request[9000];
  int body_size = snprintf(body, sizeof body, "{\"path\":\"%s\",\"arg\":\"%s\"}", program, arg);
  int request_size = snprintf(start_request, sizeof start_request,
                              "POST /start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                              "Content-Length: %d\r\n\r\n%s",
                              body_size, body);
  for (int r = 0; r < rounds; ++r) {
    send_all(fd, stop, strlen(stop));
    if (read_reply(fd, 1) != 200) {
      fprintf(stderr, "spawn_probe: stop refused\n");
      exit(1);
    }
    long before = last_pid();
    long next = before + 1;
    pid_t child = 0;
    double replied = 0;
    double start = now_us();
    send_all(fd, start_request, (size_t)request_size);
    while (child == 0) {
      long last = last_pid();
      for (long pid = next; pid <= last && child == 0; ++pid) {
        pid_t parent = parent_of(pid);
        if (parent == server_pid) {
          // The server's new child: wait here for it to have executed the program.
          while (!runs_program((pid_t)pid)) {
            if (parent_of(pid) != server_pid) break;
          }
          if (runs_program((pid_t)pid)) child = (pid_t)pid;
        }
        // Pids before the first unsettled one are never looked at again; one that is handed out
        // but not yet in /proc (parent unknown) is looked at again.
        if (child == 0 && parent >= 0 && parent != server_pid && pid == next) next = pid + 1;
      }
      if (!replied && read_reply(fd, 0)) replied = now_us() - start;
      if (now_us() - start > 30e6) {
        fprintf(stderr, "spawn_probe: no child within 30 s\n");
        exit(1);
      }
    }
    double running = now_us() - start;
    if (!replied) {
      if (read_reply(fd, 1) != 200) {
        fprintf(stderr, "spawn_probe: start refused\n");
        exit(1);
      }
      replied = now_us() - start;
    }
    printf("%.1f %.1f\n", running, replied);
  }
  send_all(fd, stop, strlen(stop));
  read_reply(fd, 1);
  close(fd);
}

int main(int argc, char** argv) {
  int is_bare = argc == 5 && strcmp(argv[1], "bare") == 0;
  int is_server = argc == 7 && strcmp(argv[1], "server") == 0;
  if (!is_bare && !is_server) {
    fprintf(stderr, "usage: spawn_probe bare PROGRAM ARG ROUNDS | server PORT SERVER_PID PROGRAM ARG ROUNDS\n");
    return 2;
  }
  program = argv[is_bare ? 2 : 4];
  arg = argv[is_bare ? 3 : 5];
  size_t p = strlen(program) + 1, a = strlen(arg) + 1;
  if (p + a > sizeof expected_cmdline) return 2;
  memcpy(expected_cmdline, program, p);
  memcpy(expected_cmdline + p, arg, a);
  expected_cmdline_size = p + a;
  setvbuf(stdout, NULL, _IOLBF, 0);
  if (is_bare) {
    bare(atoi(argv[4]));
  } else {
    server(atoi(argv[2]), (pid_t)atoi(argv[3]), atoi(argv[6]));
  }
  return 0;
}
