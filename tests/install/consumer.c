/* A host program of an integrator's own, in C: it includes kxwefile.h and links libkxwefile only,
 * built either through pkg-config or through CMake's find_package. Run with the package's version
 * and the global setup file of a data folder that `kxefile init` made. */
#define _POSIX_C_SOURCE 200809L /* open() and O_CLOEXEC under -std=c11 */

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <kxwefile.h>

static int failures = 0;

static void Check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "consumer: %s\n", what);
    ++failures;
  }
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: consumer VERSION SETUP_FILE\n");
    return 2;
  }
  Check(strcmp(KxwefileVersion(), argv[1]) == 0, "KxwefileVersion() is not the package's version");

  uint32_t word = 0;
  SetStatusBit(0, &word);
  SetStatusBit(31, &word);
  Check(word == 0x80000001u, "bits 0 and 31 are not the status word's two ends");
  ClearStatusBit(0, &word);
  Check(GetStatusBit(0, word) == 0 && GetStatusBit(31, word) == 1, "clearing bit 0 changed another bit");

  /* The host context is a block the host owns and keeps alive while the module is loaded. */
  static unsigned char hostContext[1024];
  const int setup = open(argv[2], O_RDONLY | O_CLOEXEC);
  Check(setup >= 0, "cannot open the setup file");
  Check(InitEfileDLL(setup, hostContext) == 1, "InitEfileDLL refused the host context");
  close(setup);

  /* A buffer too small for any document: the module leaves it untouched and says so in *length. */
  char small[8] = "unused";
  int length = (int)sizeof small;
  ManualBuildXml(1, 11, 2024, false, 1, 1, 1, small, &length);
  Check(length == 0 && strcmp(small, "unused") == 0, "a document was written into a buffer too small for it");

  if (failures == 0) printf("consumer %s: ok\n", KxwefileVersion());
  return failures == 0 ? 0 : 1;
}
