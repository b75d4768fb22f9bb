/*
 * kxwefile: the electronic-filing module of the Kelvo tax suite.
 *
 * This is the module's whole public surface. Every entry point has C linkage and takes C types only.
 * Entry points run synchronously on the host's interface thread; calls must not overlap.
 *
 * Ownership rule for the whole header: the module never hands out memory that the caller must free.
 * Every text an entry point gives back is written into a buffer that the caller supplies together with
 * its size, and is always NUL-terminated within that size. Pointers the caller passes in stay the
 * caller's; the module keeps none of them beyond the call, except the host context pointer, which the
 * host owns and must keep alive while the module is loaded.
 */
#ifndef KXWEFILE_H
#define KXWEFILE_H

#include <stdbool.h>
#include <stdint.h>

#if defined(__GNUC__)
#define KXWEFILE_API __attribute__((visibility("default")))
#else
#define KXWEFILE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The module's version as "MAJOR.MINOR.PATCH" (the version of the library's package files; the
 * SONAME carries MAJOR). The text is static: it stays valid while the library is loaded and must
 * not be freed or changed. Needs no initialisation and may be called from any thread. */
KXWEFILE_API const char* KxwefileVersion(void);

/* Initialises the module from the host's global setup file (an open, readable file descriptor).
 * A setup file that cannot be read whole shows a message box and initialisation goes on with what was
 * read. A null hostContext keeps the host context of an earlier call. Returns what the batch library's
 * initialisation returns (1 when it accepted the context). */
KXWEFILE_API int InitEfileDLL(int setupFile, void* hostContext);

/* Initialises the module from explicit values; reads no file. userCode is cut to 4 characters and
 * dataFolder to 259; flag is accepted and not used. A null hostContext keeps the earlier one.
 * Returns hostContext as given. */
KXWEFILE_API void* ManualInitEfileDLL(const char* userCode, char language, int programKind, char flag,
                                      int taxYear, int secondaryYear, const char* dataFolder,
                                      void* hostContext);

/* Client e-file status word: bit n is the mask 0x80000000 >> n, so bit 0 is the most significant.
 * Bit numbers above 31 name no bit: GetStatusBit answers 0 and the other two change nothing. */
KXWEFILE_API unsigned char GetStatusBit(unsigned char bit, uint32_t word);
KXWEFILE_API void SetStatusBit(unsigned char bit, uint32_t* word);
KXWEFILE_API void ClearStatusBit(unsigned char bit, uint32_t* word);

/* Imports client families from XML interchange files that the user chooses, in a progress window of
 * the module's own; returns when the user has closed that window. setupFile is the host's open global
 * setup file (as InitEfileDLL receives it); the module must have been initialised. Each file taken in
 * is deleted; a file that is not an import document stays in place. Returns false when the user
 * cancelled the import (what was imported before stays), true otherwise, also when no file was
 * chosen. */
KXWEFILE_API bool OstvaleClientImport(int setupFile);

/* Builds a client's return document (header, body and closing) from its print queue for a
 * jurisdiction (1 federal, 2 Quebec) and form, with transmissionNumber in the header where the form
 * carries one. On entry *length is the size of buffer. When the document is shorter than that, it is
 * copied into buffer with its terminator and *length becomes the document's length; otherwise
 * *length becomes 0 and buffer is left untouched. A print queue that gives the form nothing is no
 * document: *length becomes 0, buffer is left untouched and a message box names the client and form.
 * The module must have been initialised. */
KXWEFILE_API void ManualBuildXml(int32_t familyId, int32_t clientId, int taxYear, bool testMode, int jurisdiction,
                                 int form, int32_t transmissionNumber, char* buffer, int* length);

/* Transmits batch `batch` that the host prepared (its clients, flags and progress window), walking it
 * in passes and handing each client to its transmitter; unsent batch files of an earlier run are
 * removed from E_OUT before and after. *cancelFlag is set when the user or a transmitter cancels
 * (it may be null). Returns false when the batch could not start (a message box says why), was
 * cancelled, or had no progress window; true otherwise. The module must have been initialised. */
KXWEFILE_API bool EfileTransmitBatch(int batch, bool* cancelFlag);

/* Opens the transmission list (the year's e-file archive, newest first) in the host's list window,
 * or refreshes and shows the one already open; its report of the selected documents is posted to the
 * host's main window (message 32804, the report file's open descriptor as wParam; the host reads and
 * closes it). A batch transmission closes the window before it starts. Always true. */
KXWEFILE_API bool EfileListReports(void);

/* One exchange with the maker's web bridge, described by the host's request block (magic "NLNK",
 * its size, the download path's offset, serial, user id, password, "host number", request code '1'
 * to '8', tax year, product build text, and for request 6 the new password). Request 1 uploads the
 * whole block; 2 and 3 download into the block's path; the others are commands. Returns the code
 * the bridge gives after its "~TX" marker, 13 for a download that carries no marker, -206 for a
 * wrong magic, -208 for a block shorter than 276 bytes (or a download path outside the block), -1
 * without a connection, -207 for another request code, and -201 after a transport failure (shown in
 * a message box) or a command answer without the marker. The block stays the caller's. */
KXWEFILE_API int EfileDownLoad(void* block);

/* ---- Tax data retrieval (auto-fill) and sign-in links ----
 * progressWindow is the host's batch progress window (CBatchProgressDlg*) or NULL (then nothing is
 * logged and there is no cancel button). *cancelled is set when the user stops; it may be NULL. The
 * password is sent only as a WS-Security digest and is never logged. The module must have been
 * initialised. */

/* Builds the signed link of the federal sign-in web application for an individual's data release:
 * serviceProviderId (spID), key (32 bytes, the host's signing key; its first byte must not be 0),
 * token (the request's token text). At most destinationLength - 1 characters of the link are copied
 * into destination, always terminated (a shorter buffer cuts the link). Returns false, leaving
 * destination untouched, for an empty identifier or token, a missing key or one whose first byte is
 * 0, a buffer without room, or a link whose signed part would reach 1024 bytes. */
KXWEFILE_API bool GenerateTDDWebAppURL(const char* serviceProviderId, const unsigned char* key, const char* token,
                                       char* destination, int32_t destinationLength);
/* The same for a corporation's (T2) data release; the link names the release of the year's mapping
 * file ("AFRReleaseDate"). */
KXWEFILE_API bool GenerateT2AFRWebAppURL(const char* serviceProviderId, const unsigned char* key, const char* token,
                                         char* destination, int32_t destinationLength);

/* Asks the federal tax-data delivery service to stage an individual's data for the tax year.
 * requestFragment is the host's XML of the taxpayer-identifying elements, inserted verbatim.
 * Returns the service's return code (0: accepted, the token identifier is then copied into token,
 * terminated within tokenSize), -1 when no answer could be read (also when the token does not fit,
 * token being null or tokenSize below 1 included: it is then not copied), -2 for a "soapenv:Fault",
 * -3 for any other answer, 0 with *cancelled set
 * when the user stopped. The raw answer is in "tddstageresponsefile" of the temporary folder. */
KXWEFILE_API int32_t StageCRATDDSOAPTransaction(void* progressWindow, bool* cancelled, const char* userName,
                                                const char* password, const char* requestFragment, char* token,
                                                int32_t tokenSize);
/* Fetches the staged data for token, polling while the service prepares it. Returns true when the
 * exchange ran to its end, whatever the service said; false with *cancelled set when the user
 * stopped. After a delivery the data is in "tddresponsefile" of the temporary folder (every attempt's
 * answer, each followed by a line feed) and answer is untouched; otherwise answer receives the
 * service's whole answer (or a short text when there was none), cut to answerSize - 1 characters and
 * terminated. */
KXWEFILE_API bool ProcessCRATDDSOAPTransaction(void* progressWindow, bool* cancelled, const char* userName,
                                               const char* password, const char* token, char* answer,
                                               int32_t answerSize);

/* Asks the federal T2 auto-fill service to stage a corporation's data for businessNumber. Results and
 * the token as for StageCRATDDSOAPTransaction; the raw answer is in "t2afrstageresponsefile". */
KXWEFILE_API int32_t StageCRAT2AFRSOAPTransaction(void* progressWindow, bool* cancelled, const char* userName,
                                                  const char* password, const char* businessNumber, char* token,
                                                  int32_t tokenSize);
/* Trades the staged token for a data-access token, asks which returns and notices of assessment are
 * available, picks those of the tax year and requests the corporation data. Returns the data-choices
 * return code (20: accepted), -1 when no access token was had or a failure ended the call, -2 or -3
 * when the data-choices answer was a "soapenv:Fault" or something else, -4 when the access token was
 * refused, 0 with *cancelled set when the user stopped. answer receives (cut to answerSize - 1
 * characters and terminated) the access-token answer for -4, else the corporation-data answer once it
 * was asked for, or the text of a failure; every request and answer is kept, in order, in
 * "t2afrdatachoicesresponsefile" of the temporary folder. */
KXWEFILE_API int32_t DataChoicesCRAT2AFRSOAPTransaction(void* progressWindow, bool* cancelled, const char* userName,
                                                        const char* password, const char* token, char* answer,
                                                        int32_t answerSize);

/* Retrieves the fiscal data Revenu Québec holds on a taxpayer for the TP-1, with the taxpayer's social
 * insurance number and download code; testCaseNumber is sent only in certification-test mode. The
 * preparer's credentials come from the provincial e-file setup, the service's address and the
 * software's identifiers from the year's Quebec mapping file. Always returns true. answer receives
 * (cut to answerSize - 1 characters and terminated) the answer as it came (UTF-8) when it holds one
 * "ObtenirDonneesFiscalesCitoyenPrepResponse" element, else converted to Windows-1252 for display; a
 * failure before an answer leaves it untouched. Nothing is logged; the raw answer is kept in
 * "qtdfresponsefile" of the temporary folder. */
KXWEFILE_API bool RetrieveRQTP1Data(const char* socialInsuranceNumber, const char* downloadCode,
                                    const char* testCaseNumber, char* answer, int32_t answerSize);

#ifdef __cplusplus
}
#endif

#endif /* KXWEFILE_H */
