// The configuration file "PrintScpConfig.ini": the printer table's exact
// 614-byte image, kept in the program's directory.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "palisandervox.h"

namespace velmora {

// The directory that holds the file: the program's own unless set here.
void SetConfigDirectory(const std::string& directory);
std::string GetConfigFilePath();
// Sets the directory from "--config-dir DIR" among a command's arguments;
// gives the other arguments, in order.
std::vector<std::string> TakeConfigDirectory(const std::vector<std::string>& arguments);
std::string ConfigDirectory();

// What loading found: whether the table holds a configuration (the file's
// or the defaults), and what the operator must be told, one line each.
struct ConfigLoadReport {
    bool loaded = false;
    std::vector<std::string> notices;
};

// Reads the file into the live table, creating it (and its folder) with the
// default image when it is missing. A file that is not 614 bytes long is
// kept beside it under a dated name before the defaults replace it; a file
// that can be read but not written is read all the same.
ConfigLoadReport LoadConfigFile();
// The entries a table holds, whatever its count field says (0 to kMaxPrinterEntries).
int EntryCount(const PrinterTable& table);
// A text field of the table as a string: up to its first zero byte, within the field.
std::string FieldText(const char* field, size_t size);
// The AE title and the printer of a table entry, without their padding.
std::string EntryTitle(const PrinterEntry& entry);
std::string EntryPrinter(const PrinterEntry& entry);
// The position of the entry of that AE title (compared case-sensitively), or nothing.
std::optional<int> IndexOf(const PrinterTable& table, const std::string& title);
// The table a new configuration starts with: port 104, one mapping.
PrinterTable DefaultConfigImage();
// What the file holds, read without changing anything: its table (made
// safe, as loading makes it), or why it cannot be used.
struct ConfigFileContent {
    std::optional<PrinterTable> image;
    bool missing = false;
    std::string problem;
};
ConfigFileContent ReadConfigFile();
// A reload: the file's table replaces the live one whole; a file that
// cannot be used (missing, damaged, unreadable) leaves the live table and
// the file as they are, and the notice says why.
ConfigLoadReport ReloadConfigFile();
// Writes the live table over the start of the existing file.
bool SaveConfigFile();
// Saving (SaveConfigFile, DeletePrinterEntry, SavePort) gives the table to
// `writer` instead of the file: the window attached to a running service
// saves through it. An empty writer restores the file.
void SetTableWriter(std::function<bool(const PrinterTable&)> writer);
// The live table replaced whole by an image made safe (texts end within their fields).
void SetLiveTable(PrinterTable image);
// The table's image as lowercase hex, and back (made safe); nothing for a
// text that is not the hex of one image.
std::string TableHex(const PrinterTable& image);
std::optional<PrinterTable> TableFromHex(std::string_view text);
// Removes entry `index` (never the first) from the table and the file.
bool DeletePrinterEntry(int index);
// The table without entry `index`; the others keep their order. An index
// that matches no entry keeps them all.
PrinterTable WithoutEntry(const PrinterTable& table, int index);
// Replaces the file whole with the image (see WriteFileWhole); the live
// table is not touched.
bool WriteConfigImage(const PrinterTable& image, std::string& error);
// Stores the port as decimal text in the file and the table; false, the
// table unchanged, when the file (or the service it goes to) did not take it.
bool SavePort(int port);
// The port text of a table: as much of `port` as its field holds, the rest zero.
void PutPortText(PrinterTable& table, const std::string& port);

}  // namespace velmora
