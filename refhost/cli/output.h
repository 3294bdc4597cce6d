// Standard output of vuskhost. Every write is checked: the first failure is remembered, later writes
// are skipped, and FinishOutput turns it into grep's behaviour: "vuskhost: write error: <reason>"
// and status 2, except for a closed pipe (a reader such as head that has seen enough), which ends
// quietly with status 2. (With the default SIGPIPE disposition the signal ends the program first,
// as it ends grep.)
#ifndef VUSK_REFHOST_CLI_OUTPUT_H
#define VUSK_REFHOST_CLI_OUTPUT_H

#include <string_view>

namespace vusk::cli {

// Writes the bytes to standard output; false once any write has failed.
bool WriteOut(std::string_view bytes);

// printf to standard output; false once any write has failed.
bool PrintOut(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Flushes standard output (before a message on standard error, so that the two keep their order);
// false once any write has failed.
bool FlushOut();

// True once a write to standard output has failed: a command stops producing output then.
bool OutputFailed();

// Makes sure descriptors 0, 1 and 2 are open before anything else opens a file, so that no file the
// program opens later becomes its standard output. A closed one is opened on /dev/null in the
// direction that makes its use fail, as if it were still closed.
void GuardStandardDescriptors();

// Flushes and closes standard output and reports a write error: the exit status, `status` when all
// output was written, 2 otherwise.
int FinishOutput(int status);

}  // namespace vusk::cli

#endif  // VUSK_REFHOST_CLI_OUTPUT_H
