// The configuration file "PrintScpConfig.ini": the printer table's exact
// 614-byte image, kept in the program's directory.
#pragma once

#include <string>

namespace velmora {

// The directory that holds the file: the program's own unless set here.
void SetConfigDirectory(const std::string& directory);
std::string GetConfigFilePath();
std::string ConfigDirectory();

// Reads the file into the live table, creating it with the default image
// when it is missing or not 614 bytes long.
void LoadConfigFile();
// Writes the live table over the start of the existing file.
bool SaveConfigFile();
// Removes entry `index` (never the first) from the table and the file.
bool DeletePrinterEntry(int index);
// Stores the port as decimal text in the table and the file.
void SavePort(int port);

}  // namespace velmora
