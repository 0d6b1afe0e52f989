// Palisandervox, the print-SCP library: the process-wide printer table, the
// service events posted to the control program, and the connection routine
// that serves one DICOM association per accepted socket.
//
// A fixed interface: the exported names below (C linkage), their signatures,
// the table's byte layout and the event codes with their values are what the
// control program binds to; they change only with it. Everything else of the
// library (the pvx namespace) is internal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "event_queue.h"

#define PALISANDERVOX_API extern "C" __attribute__((visibility("default")))

constexpr int kMaxPrinterEntries = 5;
constexpr int kMaxAeTitleLength = 15;
constexpr int kMaxPrinterNameLength = 90;

// The table's byte image is also the configuration file, so its layout is fixed.
struct __attribute__((packed)) PrinterEntry {
    char printerName[100];
    char aeTitle[16];
    uint8_t reserved[2];
};

struct __attribute__((packed)) PrinterTable {
    int32_t entryCount;
    char portText[20];
    PrinterEntry entries[kMaxPrinterEntries];
};

static_assert(sizeof(PrinterEntry) == 118);
static_assert(offsetof(PrinterEntry, aeTitle) == 100);
static_assert(offsetof(PrinterEntry, reserved) == 116);
static_assert(sizeof(PrinterTable) == 614);
static_assert(offsetof(PrinterTable, portText) == 4);
static_assert(offsetof(PrinterTable, entries) == 24);

// Why a printer did not take a film.
enum PrintFailure : uint32_t {
    PrinterNotFound = 1,    // no printer of that name
    JobRefused = 2,         // the print system did not take the job (or does not run)
    FileNotWritten = 3,     // the built-in printer could not write the film's file
    BehindKeptFilms = 4,    // not tried: earlier films of the printer wait in the spool
};

// Codes of the service events and what their value carries. Events that
// name an AE title carry it as their text (vx::EventMessage::text), as it
// was when the association was accepted: the value's table position may
// hold another title by the time the event is read.
enum ServiceEvent : uint16_t {
    EchoAnswered = 0x30,         // printerIndex; text: the called AE title
    AssociationAccepted = 0x100, // printerIndex; text: the called AE title
    AssociationAudit = 0x101,    // 0; text: calling and called AE titles, peer address, TLS subject
    AssociationRejected = 0x103, // the A-ASSOCIATE-RJ reason; text: called and calling AE titles, peer address
    TlsHandshakeFailed = 0x105,  // 0; text: the peer's address and why
    PeerOverBound = 0x106,       // the bound per address; text: the address whose connections were closed (once a minute)
    ConnectionMadeRoom = 0x108,  // the share of places per address; text: the address whose longest-idle association was
                                 // closed for a newcomer's, at the limit of connections
    DescriptorsNearLimit = 0x107,  // the process's limit on open files; 0 when it is reached (a connection waits), else
                                   // 90% of it is used (each at most once a minute)
    FilmAudit = 0x137,           // copies; text: calling and called AE titles, peer address, TLS subject, job ID and name
    PduRefusedForMemory = 0x104, // the PDU's length; text: peer address. The association was aborted
    PrinterStatusSent = 0x110,   // printerIndex; text: the called AE title
    PrinterNotNormal = 0x111,    // 2 WARNING, 3 FAILURE; text: the printer, its status info and what it says
    PrinterNormalAgain = 0x112,  // 1; text: the printer
    ImageBoxSet = 0x120,         // imageCount << 16 | 65, then | 66
    // The lines of a film name its job in the history: text "job ID", then ": " and the reason, if any.
    FilmPrinted = 0x130,         // 0; printed as requested: copies, landscape, media (PrintedAsRequested)
    FilmSentToPrinter = 0x13A,   // as FilmPrinted, for a film handed to a print system that prints it later (CUPS):
                                 // it came out when PrintJobDone says so
    ObjectCreated = 0x140,       // film session: 0xFFFFFFFF; film box: rows << 16 | columns
    ObjectDeleted = 0x150,       // 0
    RequestRefused = 0x160,      // status << 16 | command field of a request not answered with Success; text: the called AE title
    RequestFailed = 0x161,       // command field of a request whose handling failed (answered 0x0110); text: AE title: why
    FilmNotComposed = 0x13C,     // 0; text: the called AE title: what of the film could not be drawn (its N-ACTION was
                                 // refused 0xC602)
    FilmSpooled = 0x131,         // the reason the printer did not take it (PrintFailure); kept in the spool
    FilmNotKept = 0x132,         // the reason; the spool could not keep it either (the page stays in memory)
    SpooledFilmPrinted = 0x133,  // 0
    SpooledFilmWithoutPrinter = 0x134,  // 0: its printer is no longer in the configuration
    SpooledFilmDamaged = 0x135,  // 0; text: the spool file, moved to the spool's damaged/ as it cannot be read
    SpooledFilmRefused = 0x136,  // tries; text: the spool file, moved to the spool's refused/ as its printer refuses it
    PrintJobDone = 0x138,        // CUPS's job number; text: the called AE title: the print job, once CUPS has printed it
    PrintJobFailed = 0x139,      // CUPS's job number; text: the called AE title: the print job and why, once CUPS gave it up
    PrintJobSlow = 0x13B,        // minutes since it was handed over; text: the called AE title: the print job, CUPS's
                                 // job and what its printer says (once per film)
    EventReportSent = 0x170,     // event type ID; text: the called AE title: what the N-EVENT-REPORT told
    EventReportRefused = 0x171,  // the SCU's status; text: the called AE title: the event's message ID
    EventReportsUnanswered = 0x172,  // how many; text: the called AE title, when its association ended
    EventReportsStalled = 0x173,  // reports dropped; text: the called AE title (peer): the report that could not be sent.
                                  // The association was aborted
    AnswersUnread = 0x174,        // 0; text: the called AE title (peer) of an association aborted because an answer could
                                  // not be sent within the idle timeout: its peer sends requests and reads nothing
    JobHistorySetAside = 0x180,  // 1 when a new history was begun (0: none could be); text: where the damaged one was set
    FilmReprinted = 0x181,       // the new job's ID; text: "job ID on PRINTER", the job it prints again
    FilmDiscarded = 0x182,       // the job's ID (0: not in the history); text: its spool file
    FilmRetried = 0x183,         // the job's ID (0: not in the history); text: its spool file, put back from where it was held
    JobHistoryUnavailable = 0x185,  // 0: the history cannot be opened for now (another program locks it, say; tried
                                    // again every few seconds, printing goes on); 1: it was opened at last. text: the
                                    // file (and why)
    JobHistoryWriteFailed = 0x184,  // the kind of write; text: what failed and why (once per kind until it succeeds again)
    ConnectionClosed = 0x1111,   // 0: released, or closed before any association
    ConnectionDropped = 0x1112,  // 0: an association that ended without its release
    ShutdownFailed = 0x2222,     // the socket error code
};

PALISANDERVOX_API int32_t AddPrinterX(const char* aeTitle, const char* printerName);
PALISANDERVOX_API int32_t GetAllPdu(intptr_t socket);
PALISANDERVOX_API PrinterTable* GetPrinterInfoList(void);
PALISANDERVOX_API vx::EventQueue* SetMainHwnd(vx::EventQueue* sink);

// The listener: StartListener binds the port text and serves every
// connection on a thread of its own; it gives 0 once the socket listens,
// else why not (an errno value, EINVAL for a text that names no port,
// EALREADY while a listener runs). StopListener returns once the socket is
// closed; connections that reached the port before are still served, and
// associations already served go on. TryListenPort tells whether a start
// could bind the port now (0) or why not. EndService stops the listener,
// ends every connection and waits for its thread, hands over the films in
// hand and stops the spool's retries: the last step before the program goes.
PALISANDERVOX_API int32_t StartListener(const char* port);
PALISANDERVOX_API void StopListener(void);
PALISANDERVOX_API int32_t TryListenPort(const char* port);
PALISANDERVOX_API int32_t ListeningSocket(void);  // -1 while none listens
// Taken at the next StartListener. The address to listen on (IPv4 or IPv6,
// numeric; empty or NULL: every address, IPv6 and IPv4), or EINVAL. The
// TLS port with the server's certificate and key files (PEM) and, for
// mutual TLS, the CA file that verifies clients; a NULL or empty port
// means none. EINVAL with the reason in `error` when the files cannot be
// used; on success `error` holds a warning, or is empty (a certificate out
// of its dates is used, with the reason there). StartListener with an empty
// port then listens on the TLS port only.
PALISANDERVOX_API int32_t SetListenAddress(const char* address);
PALISANDERVOX_API int32_t SetTlsListener(const char* port, const char* certificateFile, const char* keyFile,
                                         const char* caFile, char* error, int32_t errorSize);
// Who may use each called AE title, replacing the lists whole: one line per
// allowed caller, "CALLED CALLER", CALLER a calling AE title, an address or
// ADDRESS/BITS; a called AE title without lines is open to everyone. 0, or
// the number of the first line that cannot be read (nothing is changed).
PALISANDERVOX_API int32_t SetAllowedCallers(const char* lines);
PALISANDERVOX_API int32_t ConnectionThreadCount(void);  // threads started and not yet joined
PALISANDERVOX_API void EndService(void);

// Connections: the listener admits each accepted socket before it starts
// GetAllPdu on it (0: refused, close it; an admitted socket that is not
// served after all is withdrawn). At most the limit are served at once;
// when it is reached the oldest connection still without an association
// (or whose association has done nothing but C-ECHO for longer than the
// idle timeout) makes room. EndAllConnections shuts every served connection down, so
// that their threads end.
PALISANDERVOX_API int32_t AdmitConnection(intptr_t socket);
PALISANDERVOX_API void WithdrawConnection(intptr_t socket);
PALISANDERVOX_API void EndAllConnections(void);
PALISANDERVOX_API int32_t ConnectionsServed(void);
PALISANDERVOX_API void SetConnectionLimit(int32_t maxConnections);
// Connections served at once from one peer address (default 32); past it
// the address's new connections are closed, and logged once a minute.
PALISANDERVOX_API void SetPeerConnectionLimit(int32_t maxConnections);
// Time for a complete A-ASSOCIATE-RQ, and silence allowed to an associated
// peer before it is aborted; values of 0 or less keep the current one.
PALISANDERVOX_API void SetConnectionTimeouts(int32_t associateMilliseconds, int32_t idleMilliseconds);
// The slowest a P-DATA PDU may come, judged on the bytes seen: 5 s worth
// at this rate within the grace, then within every 5 s (default 64 KiB/s,
// 10 s of grace); values of 0 or less keep the current one.
PALISANDERVOX_API void SetTransferFloor(int32_t bytesPerSecond, int32_t graceMilliseconds);
// Waits until the print jobs in hand have been handed over, at most the
// time given, and ends the idle print workers; gives the jobs still in hand.
PALISANDERVOX_API int32_t FinishPrintJobs(int32_t milliseconds);
// The spool: films the printer did not take are kept in this folder and
// retried with backoff by a worker that the service starts; without a
// folder nothing is spooled. RetrySpooledJobs hands over now what its
// printers take and gives how many were printed; `why` (when given) gets a
// line for each printer that took none of its films: "PRINTER: reason".
PALISANDERVOX_API void SetSpoolDirectory(const char* directory);
// The history of the films, "jobs.db" in this folder (NULL or empty: none),
// with their documents and pictures in its films/ folder, kept that many
// days within that many MiB (whichever ends first; 0 or less: 30 days,
// 1024 MiB); the records themselves stay a year. Until SetKeptFilms is
// called nothing is let go: a process that has not read the retention
// (a command-line run) keeps every film and record.
PALISANDERVOX_API void SetJobHistoryFolder(const char* folder);
PALISANDERVOX_API void SetKeptFilms(int32_t days, int32_t mebibytes);
// Writes to the history that failed since the start (printing goes on).
PALISANDERVOX_API uint64_t FilmHistoryWritesFailed(void);
// Films of this process that ended since the start: printed (1), or failed
// (0: failed, canceled, refused or damaged).
PALISANDERVOX_API uint64_t FilmsEnded(int32_t printed);
// What an administrator does to films (the service's spool and history must
// be set): a kept film printed again as a new job (on another printer of the
// configuration, NULL or empty: its own; copies 0: as it was), its job's ID
// or 0; a film of the spool (waiting or held aside) discarded for good; a
// film held aside put back to wait in the spool. 1 when done, else 0; `why`
// (when given) says why not.
PALISANDERVOX_API int64_t ReprintFilm(int64_t jobId, const char* printer, int32_t copies, char* why, int32_t whySize);
PALISANDERVOX_API int32_t DiscardFilm(const char* spoolFile, char* why, int32_t whySize);
PALISANDERVOX_API int32_t RetryHeldFilm(const char* spoolFile, char* why, int32_t whySize);
// StartSpoolRetry starts the service's work behind the associations: the
// spool's retries, and the following of every film handed to CUPS (by this
// run, an earlier one or the command line) to its end.
PALISANDERVOX_API void StartSpoolRetry(void);
PALISANDERVOX_API void StopSpoolRetry(void);
PALISANDERVOX_API int32_t RetrySpooledJobs(char* why = nullptr, int32_t whySize = 0);
// Per called AE title: print films as the modality asked (copies,
// orientation, film size, magnification, densities, polarity) or, the
// default, with the printer's defaults; and the bound on copies.
PALISANDERVOX_API void SetFilmChoice(const char* aeTitle, int32_t asRequested);
PALISANDERVOX_API void ClearFilmChoices(void);
PALISANDERVOX_API void SetMaxCopies(int32_t copies);
// Per called AE title: the Annotation Display Format IDs its film boxes
// take and how many text positions each lays out along the film's top and
// bottom edges, "ID=N ID=N …" (N from 1 to 16); empty: the IDs "1" to "6",
// that many positions. 1, or 0 (nothing changed) for a list not of that
// form (an ID of capitals, digits and underscores, up to 16). A NULL AE
// title forgets every title's list.
PALISANDERVOX_API int32_t SetAnnotationFormats(const char* aeTitle, const char* list);
PALISANDERVOX_API int32_t AnnotationFormatsValid(const char* list);
// Memory all associations together may hold for pages and images.
PALISANDERVOX_API void SetImageMemoryLimit(uint64_t bytes);
// What they hold now, and the bound, in bytes.
PALISANDERVOX_API uint64_t ImageMemoryHeld(void);
PALISANDERVOX_API uint64_t ImageMemoryBound(void);
// Associations open now (connections that have associated).
PALISANDERVOX_API int32_t AssociationsOpen(void);
// A printer's condition as the service tells its SCUs (Printer Status and
// Printer Status Info, PS3.3 C.13.9.1: NORMAL, WARNING or FAILURE), looked
// at most every 2 s; 1 when it is NORMAL.
PALISANDERVOX_API int32_t DescribePrinterCondition(const char* printer, char* status, int32_t statusSize, char* info,
                                                   int32_t infoSize);

// The window thread writes the table in place only while it holds it, so
// that connection threads always read whole entries.
PALISANDERVOX_API void AcquirePrinterTable(void);
PALISANDERVOX_API void ReleasePrinterTable(void);

struct PrinterTableWriteGuard {
    PrinterTableWriteGuard() { AcquirePrinterTable(); }
    ~PrinterTableWriteGuard() { ReleasePrinterTable(); }
    PrinterTableWriteGuard(const PrinterTableWriteGuard&) = delete;
    PrinterTableWriteGuard& operator=(const PrinterTableWriteGuard&) = delete;
};
