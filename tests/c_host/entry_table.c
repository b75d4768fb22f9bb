/* Every exported entry point called through the public header as a C host would call it, with the
 * arguments a careless or hostile host passes: a null pointer in each place, sizes 0, 1, -1 and
 * INT_MIN, over-long texts, a call before initialisation. One row per case; each row runs in a process
 * of its own, so that one case's crash, sanitizer report or changed module state cannot hide or cause
 * another's result. Every buffer the module may write is followed by guard bytes that must come back
 * unchanged, and a buffer the module must leave alone must come back whole.
 *
 * Usage: entry_table DATA_FOLDER [ROW...]. DATA_FOLDER was made by kxefile, holds client 1:11 with a T1
 * in its print queue and client 1:12 with an empty one, and its settings point at a running sandbox
 * (tests/c_host_table.sh makes it). Every row has the host's data open, as the suite has; rows marked
 * "init" then call InitEfileDLL with the folder's setup file, the others start from a module that was
 * never initialised. */
#define _POSIX_C_SOURCE 200809L /* fork, waitpid, alarm and O_CLOEXEC under -std=c11 */

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <kxwefile.h>

enum { kGuard = 32, kRoom = 4096, kTokenRoom = 64 };
static const unsigned char kFill = 0xA5;

static const char* dataFolder;
static char setupPath[512];

/* The suite's own call (tests/c_host/host_data.cpp): the host's client data open before the module
 * is called. */
int OpenHostDataFolder(const char* folder);
static unsigned char hostContext[1024]; /* the host's block, alive while the module is loaded */
static const unsigned char signingKey[32] = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa,
                                             0xab, 0xac, 0xad, 0xae, 0xaf, 0xb0, 0xb1, 0xb2, 0xb3, 0xb4, 0xb5,
                                             0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xbb, 0xbc, 0xbd, 0xbe, 0xbf};
static const unsigned char zeroKey[32] = {0};

/* A buffer of `kRoom` bytes the module may use, followed by guard bytes it must never touch. */
typedef struct {
  unsigned char bytes[kRoom + kGuard];
} Buffer;

static int failed;
static int initialised; /* the row's module was initialised */

static void Fail(const char* what) {
  fprintf(stderr, "    %s\n", what);
  failed = 1;
}
static void Expect(int ok, const char* what) {
  if (!ok) Fail(what);
}

static char* Fresh(Buffer* b) {
  memset(b->bytes, kFill, sizeof b->bytes);
  return (char*)b->bytes;
}
/* True when the bytes from `from` to the end (guards included) still hold the fill. */
static int Untouched(const Buffer* b, size_t from) {
  for (size_t i = from; i < sizeof b->bytes; ++i)
    if (b->bytes[i] != kFill) return 0;
  return 1;
}
/* The module wrote a terminated text of fewer than `size` bytes and nothing after its room. */
static int TerminatedWithin(const Buffer* b, int size) {
  return memchr(b->bytes, '\0', (size_t)size) != NULL && Untouched(b, (size_t)size);
}

/* An answer buffer of `size` bytes after the call: left alone, or holding a text terminated within
 * it; nothing after it written, and nothing at all when it had no room. */
static void ExpectAnswerWithin(const Buffer* b, int size) {
  if (size < 1)
    Expect(Untouched(b, 0), "a buffer without room was written");
  else
    Expect(Untouched(b, 0) || TerminatedWithin(b, size), "the answer is not terminated within its buffer, or ran past it");
}

static int Initialise(void) {
  const int setup = open(setupPath, O_RDONLY | O_CLOEXEC);
  if (setup < 0) {
    Fail("cannot open the setup file");
    return 0;
  }
  const int result = InitEfileDLL(setup, hostContext);
  close(setup);
  return result == 1;
}

/* The sizes a host may pass for a buffer: the ones that give no room to write into. */
static const int noRoom[] = {0, -1, INT_MIN};
#define COUNT(a) ((int)(sizeof(a) / sizeof((a)[0])))

/* ---- version, status bits, initialisation ---- */

static void VersionIsAStaticText(int arg) {
  (void)arg;
  const char* version = KxwefileVersion();
  int major = -1, minor = -1, patch = -1;
  Expect(version != NULL && sscanf(version, "%d.%d.%d", &major, &minor, &patch) == 3, "no MAJOR.MINOR.PATCH");
  Expect(version == KxwefileVersion(), "the version text is not the same static text on every call");
}

static void StatusBitsIgnoreANullWord(int arg) {
  (void)arg;
  SetStatusBit(0, NULL);
  ClearStatusBit(0, NULL);
  Expect(GetStatusBit(0, 0x80000000u) == 1, "bit 0 is not the most significant");
}

static void StatusBitsOutOfRangeNameNoBit(int bit) {
  uint32_t word = 0x12345678u;
  SetStatusBit((unsigned char)bit, &word);
  ClearStatusBit((unsigned char)bit, &word);
  Expect(word == 0x12345678u, "an out-of-range bit changed the word");
  Expect(GetStatusBit((unsigned char)bit, 0xFFFFFFFFu) == 0, "an out-of-range bit reads as set");
}

static void InitWithoutContextIsRefused(int descriptor) {
  /* No host context now and none before: the batch library refuses it. */
  Expect(InitEfileDLL(descriptor, NULL) != 1, "initialisation without any host context was accepted");
}

static void InitTwiceKeepsTheContext(int arg) {
  (void)arg;
  Expect(Initialise(), "first initialisation refused");
  Expect(Initialise(), "second initialisation refused");
  const int setup = open(setupPath, O_RDONLY | O_CLOEXEC);
  /* A null context keeps the one given before. */
  Expect(InitEfileDLL(setup, NULL) == 1, "a null context after a real one was refused");
  close(setup);
}

static void ManualInitTakesNullTexts(int arg) {
  (void)arg;
  Expect(ManualInitEfileDLL(NULL, 'E', 1, 0, 2019, 2019, NULL, NULL) == NULL, "null context not given back");
  Expect(ManualInitEfileDLL(NULL, 'E', 1, 0, 2019, 2019, NULL, hostContext) == hostContext,
         "the context is not given back");
}

static void ManualInitCutsLongTexts(int arg) {
  (void)arg;
  static char text[10 * 1024 + 1];
  memset(text, 'A', sizeof text - 1);
  Expect(ManualInitEfileDLL(text, 'F', 2, 0, 2019, 2019, text, hostContext) == hostContext,
         "the context is not given back");
  /* A folder that long names nothing: building from it must fail cleanly. */
  Buffer b;
  int length = kRoom;
  ManualBuildXml(1, 11, 2019, false, 1, 1, 1, Fresh(&b), &length);
  Expect(length == 0 && Untouched(&b, 0), "a document came from an over-long data folder");
}

/* ---- documents, batches, list, download, import ---- */

static void BuildWithoutLengthDoesNothing(int arg) {
  (void)arg;
  Buffer b;
  ManualBuildXml(1, 11, 2019, false, 1, 1, 1, Fresh(&b), NULL);
  Expect(Untouched(&b, 0), "the buffer was written without a length");
}

static void BuildWithoutRoomLeavesTheBuffer(int size) {
  Buffer b;
  int length = size;
  ManualBuildXml(1, 11, 2019, false, 1, 1, 1, Fresh(&b), &length);
  Expect(length == 0, "a length other than 0 for a buffer without room");
  Expect(Untouched(&b, 0), "a buffer without room was written");
}

static void BuildIntoNullBufferLeavesIt(int arg) {
  (void)arg;
  int length = kRoom;
  ManualBuildXml(1, 11, 2019, false, 1, 1, 1, NULL, &length);
  Expect(length == 0, "a length other than 0 for a null buffer");
}

/* A client whose print queue gives nothing (1:12), or no such client: a header and closing alone are
 * no document. */
static void BuildOfNothingIsNoDocument(int client) {
  Buffer b;
  int length = kRoom;
  ManualBuildXml(1, client, 2019, false, 1, 1, 1, Fresh(&b), &length);
  Expect(length == 0, "an empty print queue gave a document");
  Expect(Untouched(&b, 0), "an empty print queue wrote into the buffer");
}

/* The client's T1: the document and its terminator in the buffer, the guard untouched; a buffer of
 * exactly the document's length is refused whole. */
static void BuildCopiesOnlyAWholeDocument(int exact) {
  Buffer b;
  int length = kRoom;
  ManualBuildXml(1, 11, 2019, false, 1, 1, 1, Fresh(&b), &length);
  Expect(length > 0 && length < kRoom, "the client's T1 gave no document");
  if (length <= 0 || length >= kRoom) return;
  Expect(b.bytes[length] == '\0' && strlen((char*)b.bytes) == (size_t)length && Untouched(&b, (size_t)length + 1),
         "the document is not its length and terminator");
  Expect(strstr((char*)b.bytes, "<t1rq:T1Return>") != NULL, "the document does not hold the client's return");
  if (!exact) return;
  /* On entry the length is the buffer's size: the document's length leaves no room for its end. */
  ManualBuildXml(1, 11, 2019, false, 1, 1, 1, Fresh(&b), &length);
  Expect(length == 0 && Untouched(&b, 0), "a buffer without room for the terminator was written");
}

static void TransmitWithoutCancelFlagIsRefused(int batch) {
  /* The host prepared no such batch: the batch cannot start. */
  Expect(!EfileTransmitBatch(batch, NULL), "a batch nobody prepared was reported as transmitted");
}

static void ListReportsAnswersTrue(int arg) {
  (void)arg;
  Expect(EfileListReports(), "the list reported false");
}

static void DownloadRefusesABadBlock(int which) {
  unsigned char block[400];
  memset(block, 0, sizeof block);
  int expected = -206;
  if (which == 1) {
    memcpy(block, "XXXX", 4); /* wrong magic */
  } else if (which == 2) {
    memcpy(block, "NLNK", 4); /* the right magic, a size below the block's 276 bytes */
    block[4] = 20;
    expected = -208;
  }
  const int result = EfileDownLoad(which == 0 ? NULL : block);
  if (result != expected) {
    char text[80];
    snprintf(text, sizeof text, "EfileDownLoad gave %d, not %d", result, expected);
    Fail(text);
  }
}

static void ImportWithBadSetupFileChoosesNothing(int descriptor) {
  /* No host interface chooses a file: nothing is imported, and that is no cancel. */
  Expect(OstvaleClientImport(descriptor), "an import with nothing chosen reported a cancel");
}

/* ---- sign-in links ---- */

typedef bool (*LinkEntry)(const char*, const unsigned char*, const char*, char*, int32_t);
static LinkEntry LinkOf(int corporate) { return corporate ? GenerateT2AFRWebAppURL : GenerateTDDWebAppURL; }

static void LinkWithNullArgumentIsRefused(int arg) {
  /* arg: tens = 1 for the corporate link, units = the argument left null (1 id, 2 key, 3 token, 4
   * destination, 5 a key whose first byte is 0). */
  const LinkEntry entry = LinkOf(arg / 10);
  const int which = arg % 10;
  Buffer b;
  char* destination = which == 4 ? NULL : Fresh(&b);
  const bool made = entry(which == 1 ? NULL : "SP42", which == 2 ? NULL : which == 5 ? zeroKey : signingKey,
                          which == 3 ? NULL : "T/1", destination, kRoom);
  Expect(!made, "a link was made without one of its parts");
  if (destination) Expect(Untouched(&b, 0), "a refused link wrote into the buffer");
}

static void LinkWithoutRoomIsRefused(int arg) {
  /* arg: the size, plus 1 for the corporate link in the lowest bit of the index below */
  const LinkEntry entry = LinkOf(arg & 1);
  const int size = noRoom[arg >> 1];
  Buffer b;
  Expect(!entry("SP42", signingKey, "T/1", Fresh(&b), size), "a link was made into a buffer without room");
  Expect(Untouched(&b, 0), "a buffer without room was written");
}

static void LinkFitsItsBuffer(int arg) {
  /* arg: tens = 1 for the corporate link, units: 0 whole buffer, 1 a buffer that cuts the link. */
  const LinkEntry entry = LinkOf(arg / 10);
  const int size = arg % 10 ? 24 : kRoom;
  Buffer b;
  const bool made = entry("SP42", signingKey, "T/1", Fresh(&b), size);
  Expect(made, "no link was made");
  if (made) Expect(TerminatedWithin(&b, size), "the link is not terminated within its buffer");
  if (made && size == kRoom) Expect(strncmp((char*)b.bytes, "https://", 8) == 0, "the link is no https link");
}

/* ---- tax-data staging and fetching ---- */

typedef int32_t (*StageEntry)(void*, bool*, const char*, const char*, const char*, char*, int32_t);
static StageEntry StageOf(int corporate) {
  return corporate ? StageCRAT2AFRSOAPTransaction : StageCRATDDSOAPTransaction;
}
static const char* StageRequest(int corporate) { return corporate ? "123456789RC0001" : "<SIN>046454286</SIN>"; }

/* The sandbox's token fits a buffer of kTokenRoom: the service's 0 and the token, terminated. */
static void StageKeepsTheToken(int corporate) {
  Buffer b;
  bool cancelled = false;
  const int32_t result =
      StageOf(corporate)(NULL, &cancelled, "RP1234", "pa$$word", StageRequest(corporate), Fresh(&b), kTokenRoom);
  Expect(result == 0, "the sandbox's stage was not accepted");
  Expect(TerminatedWithin(&b, kTokenRoom) && b.bytes[0] != '\0', "the token was not kept within its buffer");
  Expect(!cancelled, "the cancel flag was set");
}

/* A buffer that cannot hold the token: not "accepted", and nothing written. arg: lowest bit corporate,
 * the rest the case: 0 null buffer, 1 size 1, 2.. the sizes without room. */
static void StageWithoutRoomForTheTokenFails(int arg) {
  const int corporate = arg & 1;
  const int which = arg >> 1;
  const int size = which == 0 ? kTokenRoom : which == 1 ? 1 : noRoom[which - 2];
  Buffer b;
  char* token = which == 0 ? NULL : Fresh(&b);
  const int32_t result = StageOf(corporate)(NULL, NULL, "RP1234", "pa$$word", StageRequest(corporate), token, size);
  if (result != -1) {
    char text[80];
    snprintf(text, sizeof text, "the stage gave %d, not -1, for a token it could not keep", (int)result);
    Fail(text);
  }
  if (token) Expect(Untouched(&b, 0), "a token buffer without room was written");
}

/* Null texts are empty texts: the exchange still runs, nothing crashes. */
static void StageWithNullTextsRuns(int corporate) {
  Buffer b;
  const int32_t result = StageOf(corporate)(NULL, NULL, NULL, NULL, NULL, Fresh(&b), kTokenRoom);
  Expect(result == 0 || result < 0, "an unexpected stage result");
  Expect(Untouched(&b, kTokenRoom), "the guard after the token buffer was written");
}

/* Before initialisation there is no year and no service: never "accepted", nothing written. */
static void StageBeforeInitialisationFails(int corporate) {
  Buffer b;
  const int32_t result =
      StageOf(corporate)(NULL, NULL, "RP1234", "pa$$word", StageRequest(corporate), Fresh(&b), kTokenRoom);
  Expect(result < 0, "a stage before initialisation was not a failure");
  Expect(Untouched(&b, 0), "a stage before initialisation wrote a token");
}

/* The answer buffers of the fetches: null, no room, a room of one byte, each with its guard. arg:
 * lowest bit corporate, the rest: 0 null, 1 size 1, 2.. the sizes without room, 5 a whole buffer. */
static void FetchAnswerStaysInItsBuffer(int arg) {
  const int corporate = arg & 1;
  const int which = arg >> 1;
  const int size = which == 0 || which == 5 ? kRoom : which == 1 ? 1 : noRoom[which - 2];
  Buffer b;
  char* answer = which == 0 ? NULL : Fresh(&b);
  bool cancelled = false;
  /* Answers that are no delivery, so they are given back in the buffer: the corporate service refuses
   * a token it never staged; the local test token's page is no tax-data answer. */
  if (corporate)
    (void)DataChoicesCRAT2AFRSOAPTransaction(NULL, &cancelled, "RP1234", "pa$$word", "UNKNOWN", answer, size);
  else
    (void)ProcessCRATDDSOAPTransaction(NULL, &cancelled, "RP1234", "pa$$word", "R513862", answer, size);
  Expect(!cancelled, "the cancel flag was set");
  if (answer) ExpectAnswerWithin(&b, size);
  if (answer && size >= 1) Expect(TerminatedWithin(&b, size), "no answer came back in the buffer");
  if (answer && size > 1) Expect(b.bytes[0] != '\0', "the answer came back empty");
}

static void FetchBeforeInitialisationStaysInItsBuffer(int corporate) {
  Buffer b;
  bool cancelled = false;
  if (corporate)
    Expect(DataChoicesCRAT2AFRSOAPTransaction(NULL, &cancelled, "RP", "pw", "T", Fresh(&b), kRoom) < 0,
           "data choices before initialisation was not a failure");
  else
    (void)ProcessCRATDDSOAPTransaction(NULL, &cancelled, "RP", "pw", "T", Fresh(&b), kRoom);
  ExpectAnswerWithin(&b, kRoom);
}

/* arg: 0 null answer, 1 size 1, 2.. the sizes without room, 5 null texts with a whole buffer. */
static void QuebecDataStaysInItsBuffer(int which) {
  const int size = which == 0 || which == 5 ? kRoom : which == 1 ? 1 : noRoom[which - 2];
  Buffer b;
  char* answer = which == 0 ? NULL : Fresh(&b);
  const bool result = which == 5 ? RetrieveRQTP1Data(NULL, NULL, NULL, answer, size)
                                 : RetrieveRQTP1Data("046454286", "DL1", "1", answer, size);
  Expect(result, "the Quebec retrieval did not return true");
  if (answer) ExpectAnswerWithin(&b, size);
  if (answer && size >= 1 && initialised) Expect(TerminatedWithin(&b, size), "no answer came back in the buffer");
}

/* ---- the table ---- */

typedef struct {
  const char* name;
  int initialise;
  void (*run)(int);
  int arg;
} Row;

static const Row rows[] = {
    {"version", 0, VersionIsAStaticText, 0},
    {"status_bits_null_word", 0, StatusBitsIgnoreANullWord, 0},
    {"status_bits_bit_32", 0, StatusBitsOutOfRangeNameNoBit, 32},
    {"status_bits_bit_255", 0, StatusBitsOutOfRangeNameNoBit, 255},
    {"init_no_context_bad_descriptor", 0, InitWithoutContextIsRefused, -1},
    {"init_no_context", 0, InitWithoutContextIsRefused, 0},
    {"init_twice", 0, InitTwiceKeepsTheContext, 0},
    {"manual_init_null_texts", 0, ManualInitTakesNullTexts, 0},
    {"manual_init_10k_texts", 0, ManualInitCutsLongTexts, 0},

    {"build_null_length", 1, BuildWithoutLengthDoesNothing, 0},
    {"build_null_buffer", 1, BuildIntoNullBufferLeavesIt, 0},
    {"build_size_0", 1, BuildWithoutRoomLeavesTheBuffer, 0},
    {"build_size_1", 1, BuildWithoutRoomLeavesTheBuffer, 1},
    {"build_size_minus_1", 1, BuildWithoutRoomLeavesTheBuffer, -1},
    {"build_size_int_min", 1, BuildWithoutRoomLeavesTheBuffer, INT_MIN},
    {"build_whole_document", 1, BuildCopiesOnlyAWholeDocument, 0},
    {"build_size_of_the_document", 1, BuildCopiesOnlyAWholeDocument, 1},
    {"build_empty_print_queue", 1, BuildOfNothingIsNoDocument, 12},
    {"build_unknown_client", 1, BuildOfNothingIsNoDocument, 99},
    {"build_before_init", 0, BuildOfNothingIsNoDocument, 11},

    {"transmit_before_init", 0, TransmitWithoutCancelFlagIsRefused, 1},
    {"transmit_unprepared_batch", 1, TransmitWithoutCancelFlagIsRefused, 99999},
    {"transmit_negative_batch", 1, TransmitWithoutCancelFlagIsRefused, -1},
    {"list_before_init", 0, ListReportsAnswersTrue, 0},
    {"list", 1, ListReportsAnswersTrue, 0},
    {"download_null_block", 1, DownloadRefusesABadBlock, 0},
    {"download_wrong_magic", 1, DownloadRefusesABadBlock, 1},
    {"download_short_block", 1, DownloadRefusesABadBlock, 2},
    {"download_null_block_before_init", 0, DownloadRefusesABadBlock, 0},
    {"import_before_init", 0, ImportWithBadSetupFileChoosesNothing, -1},
    {"import_bad_descriptor", 1, ImportWithBadSetupFileChoosesNothing, -1},

    {"tdd_link_null_id", 1, LinkWithNullArgumentIsRefused, 1},
    {"tdd_link_null_key", 1, LinkWithNullArgumentIsRefused, 2},
    {"tdd_link_null_token", 1, LinkWithNullArgumentIsRefused, 3},
    {"tdd_link_null_destination", 1, LinkWithNullArgumentIsRefused, 4},
    {"tdd_link_zero_key", 1, LinkWithNullArgumentIsRefused, 5},
    {"tdd_link_size_0", 1, LinkWithoutRoomIsRefused, 0 << 1},
    {"tdd_link_size_minus_1", 1, LinkWithoutRoomIsRefused, 1 << 1},
    {"tdd_link_size_int_min", 1, LinkWithoutRoomIsRefused, 2 << 1},
    {"tdd_link_whole", 1, LinkFitsItsBuffer, 0},
    {"tdd_link_cut", 1, LinkFitsItsBuffer, 1},
    {"tdd_link_before_init", 0, LinkFitsItsBuffer, 0},
    {"afr_link_null_id", 1, LinkWithNullArgumentIsRefused, 11},
    {"afr_link_null_key", 1, LinkWithNullArgumentIsRefused, 12},
    {"afr_link_null_token", 1, LinkWithNullArgumentIsRefused, 13},
    {"afr_link_null_destination", 1, LinkWithNullArgumentIsRefused, 14},
    {"afr_link_zero_key", 1, LinkWithNullArgumentIsRefused, 15},
    {"afr_link_size_0", 1, LinkWithoutRoomIsRefused, (0 << 1) | 1},
    {"afr_link_size_minus_1", 1, LinkWithoutRoomIsRefused, (1 << 1) | 1},
    {"afr_link_size_int_min", 1, LinkWithoutRoomIsRefused, (2 << 1) | 1},
    {"afr_link_whole", 1, LinkFitsItsBuffer, 10},
    {"afr_link_cut", 1, LinkFitsItsBuffer, 11},
    /* The corporate link names the mapping file's release, which needs the host's data. */
    {"afr_link_before_init", 0, LinkFitsItsBuffer, 10},

    {"tdd_stage_token_kept", 1, StageKeepsTheToken, 0},
    {"tdd_stage_null_token", 1, StageWithoutRoomForTheTokenFails, (0 << 1)},
    {"tdd_stage_token_size_1", 1, StageWithoutRoomForTheTokenFails, (1 << 1)},
    {"tdd_stage_token_size_0", 1, StageWithoutRoomForTheTokenFails, (2 << 1)},
    {"tdd_stage_token_size_minus_1", 1, StageWithoutRoomForTheTokenFails, (3 << 1)},
    {"tdd_stage_token_size_int_min", 1, StageWithoutRoomForTheTokenFails, (4 << 1)},
    {"tdd_stage_null_texts", 1, StageWithNullTextsRuns, 0},
    {"tdd_stage_before_init", 0, StageBeforeInitialisationFails, 0},
    {"afr_stage_token_kept", 1, StageKeepsTheToken, 1},
    {"afr_stage_null_token", 1, StageWithoutRoomForTheTokenFails, (0 << 1) | 1},
    {"afr_stage_token_size_1", 1, StageWithoutRoomForTheTokenFails, (1 << 1) | 1},
    {"afr_stage_token_size_0", 1, StageWithoutRoomForTheTokenFails, (2 << 1) | 1},
    {"afr_stage_token_size_minus_1", 1, StageWithoutRoomForTheTokenFails, (3 << 1) | 1},
    {"afr_stage_token_size_int_min", 1, StageWithoutRoomForTheTokenFails, (4 << 1) | 1},
    {"afr_stage_null_texts", 1, StageWithNullTextsRuns, 1},
    {"afr_stage_before_init", 0, StageBeforeInitialisationFails, 1},

    {"tdd_fetch_null_answer", 1, FetchAnswerStaysInItsBuffer, (0 << 1)},
    {"tdd_fetch_answer_size_1", 1, FetchAnswerStaysInItsBuffer, (1 << 1)},
    {"tdd_fetch_answer_size_0", 1, FetchAnswerStaysInItsBuffer, (2 << 1)},
    {"tdd_fetch_answer_size_minus_1", 1, FetchAnswerStaysInItsBuffer, (3 << 1)},
    {"tdd_fetch_answer_size_int_min", 1, FetchAnswerStaysInItsBuffer, (4 << 1)},
    {"tdd_fetch_whole", 1, FetchAnswerStaysInItsBuffer, (5 << 1)},
    {"tdd_fetch_before_init", 0, FetchBeforeInitialisationStaysInItsBuffer, 0},
    {"afr_choices_null_answer", 1, FetchAnswerStaysInItsBuffer, (0 << 1) | 1},
    {"afr_choices_answer_size_1", 1, FetchAnswerStaysInItsBuffer, (1 << 1) | 1},
    {"afr_choices_answer_size_0", 1, FetchAnswerStaysInItsBuffer, (2 << 1) | 1},
    {"afr_choices_answer_size_minus_1", 1, FetchAnswerStaysInItsBuffer, (3 << 1) | 1},
    {"afr_choices_answer_size_int_min", 1, FetchAnswerStaysInItsBuffer, (4 << 1) | 1},
    {"afr_choices_whole", 1, FetchAnswerStaysInItsBuffer, (5 << 1) | 1},
    {"afr_choices_before_init", 0, FetchBeforeInitialisationStaysInItsBuffer, 1},

    {"tp1_null_answer", 1, QuebecDataStaysInItsBuffer, 0},
    {"tp1_answer_size_1", 1, QuebecDataStaysInItsBuffer, 1},
    {"tp1_answer_size_0", 1, QuebecDataStaysInItsBuffer, 2},
    {"tp1_answer_size_minus_1", 1, QuebecDataStaysInItsBuffer, 3},
    {"tp1_answer_size_int_min", 1, QuebecDataStaysInItsBuffer, 4},
    {"tp1_null_texts", 1, QuebecDataStaysInItsBuffer, 5},
    {"tp1_before_init", 0, QuebecDataStaysInItsBuffer, 5},
};

/* Runs one row in a child process; true when it passed. */
static int RunRow(const Row* row) {
  fflush(stdout);
  fflush(stderr);
  const pid_t child = fork();
  if (child < 0) {
    perror("fork");
    return 0;
  }
  if (child == 0) {
    alarm(120); /* a hang is a failure, not a stuck test run */
    if (!OpenHostDataFolder(dataFolder)) Fail("the host's data folder does not open");
    if (!failed && row->initialise) {
      initialised = Initialise();
      if (!initialised) Fail("InitEfileDLL refused the host context");
    }
    if (!failed) row->run(row->arg);
    fflush(stderr);
    _exit(failed ? 1 : 0);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) {
    perror("waitpid");
    return 0;
  }
  if (WIFSIGNALED(status)) {
    printf("FAIL %s: ended by signal %d\n", row->name, WTERMSIG(status));
    return 0;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    printf("FAIL %s: exit %d\n", row->name, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
  }
  printf("ok   %s\n", row->name);
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: entry_table DATA_FOLDER [ROW...]\n");
    return 2;
  }
  dataFolder = argv[1];
  snprintf(setupPath, sizeof setupPath, "%s/kxsetup.gbl", dataFolder);
  int failures = 0, ran = 0;
  for (int i = 0; i < COUNT(rows); ++i) {
    int chosen = argc == 2;
    for (int a = 2; a < argc; ++a) chosen |= strcmp(argv[a], rows[i].name) == 0;
    if (!chosen) continue;
    ++ran;
    if (!RunRow(&rows[i])) ++failures;
  }
  printf("%d of %d rows passed\n", ran - failures, ran);
  return failures == 0 && ran > 0 ? 0 : 1;
}
