/* A small stand-in for an agent client program in tests (the programs that are identified by
   the hash of their file): it starts the program given as its first argument with the remaining
   arguments as its child, which shares its standard input and output, and ends with the child's
   exit status. The child is killed when this program dies. */
#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  pid_t self = getpid();
  pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != self) _exit(1);
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}
