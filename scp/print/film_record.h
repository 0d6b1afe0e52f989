// What the history and the ledger say of one film: its print job's record,
// and the states a film goes through, each with the Execution Status its
// print job reports (PS3.3 C.13.8) and its name in the history, in one table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace pvx {

// Execution Status, numbered as the event types that report it.
enum class ExecutionStatus : uint16_t { Pending = 1, Printing = 2, Done = 3, Failure = 4 };
constexpr std::string_view StatusTerm(ExecutionStatus status) {
    switch (status) {
    case ExecutionStatus::Pending: return "PENDING";
    case ExecutionStatus::Printing: return "PRINTING";
    case ExecutionStatus::Done: return "DONE";
    case ExecutionStatus::Failure: return "FAILURE";
    }
    return "";
}

struct JobRecord {
    std::string uid;
    std::string aeTitle;      // the called AE title: the job is found through it
    std::string printerName;  // the printer it maps to
    std::string originator;   // the calling AE title
    std::string priority = "MED";
    std::string filmSessionLabel;
    std::string characterSet;  // the film session's Specific Character Set, that of its label
    std::string creationDate, creationTime;  // YYYYMMDD, HHMMSS, local
    std::string peer;          // who sent it: calling and called AE titles, address, TLS subject
    int copies = 1;
    std::string documentName;  // the printer's job name
    ExecutionStatus status = ExecutionStatus::Pending;
    std::string statusInfo = "QUEUED";  // a defined term of PS3.3 C.13.9.1
};

// The life of a film: accepted (its answer given), kept in the spool for its
// printer, handed to its printer's job (and printing, or held in a queue
// that is stopped or cannot reach its device), printed; or it ends failed,
// canceled in the print system, refused by its printer for what it is,
// damaged in the spool, or discarded by an administrator.
enum class FilmState : uint8_t { Accepted, InSpool, SentToPrinter, HeldByPrinter, Printed, Failed, Canceled, Refused, Damaged, Discarded };

struct FilmStateName {
    FilmState state;
    ExecutionStatus execution;
    std::string_view name;  // as the history stores it, and the operator filters on it
};
inline constexpr FilmStateName kFilmStates[] = {
    {FilmState::Accepted, ExecutionStatus::Pending, "accepted"},
    {FilmState::InSpool, ExecutionStatus::Pending, "in the spool"},
    {FilmState::SentToPrinter, ExecutionStatus::Printing, "handed to the printer"},
    {FilmState::HeldByPrinter, ExecutionStatus::Pending, "handed to the printer"},
    {FilmState::Printed, ExecutionStatus::Done, "printed"},
    {FilmState::Failed, ExecutionStatus::Failure, "failed"},
    {FilmState::Canceled, ExecutionStatus::Failure, "canceled"},
    {FilmState::Refused, ExecutionStatus::Failure, "refused"},
    {FilmState::Damaged, ExecutionStatus::Failure, "damaged"},
    {FilmState::Discarded, ExecutionStatus::Failure, "discarded"},
};
constexpr const FilmStateName& NameOf(FilmState state) { return kFilmStates[size_t(state)]; }
static_assert([] {
    for (size_t i = 0; i < std::size(kFilmStates); ++i)
        if (size_t(kFilmStates[i].state) != i) return false;
    return true;
}(), "the table is in the order of the states");
// Whether a film in this state has ended: nothing more becomes of it.
constexpr bool Ended(FilmState state) {
    const ExecutionStatus e = NameOf(state).execution;
    return e == ExecutionStatus::Done || e == ExecutionStatus::Failure;
}

}  // namespace pvx
