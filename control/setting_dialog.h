// The settings dialog: AE-title-to-printer mappings and the port, each
// change stored at once in the live table and the configuration file.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "printer.h"

class QComboBox;
class QLineEdit;
class QTreeWidget;

class DialogSetting : public QDialog {
    Q_OBJECT
public:
    using PrinterSource = std::function<vx::PrinterList()>;
    // `printers` lists the printers of the machine (CUPS and the built-in one by default).
    explicit DialogSetting(QWidget* parent = nullptr, PrinterSource printers = vx::ListPrinters);

    QTreeWidget* mappingList() const { return mappingList_; }
    QComboBox* printerField() const { return printerField_; }
    QComboBox* deleteField() const { return deleteField_; }
    QLineEdit* portEdit() const { return portEdit_; }
    QLineEdit* aeTitleEdit() const { return aeTitleEdit_; }
    uint32_t portNumber() const { return portNumber_; }

public slots:
    void OnAdd();
    void OnDelete();
    void OnSetPort();

protected:
    void accept() override;  // OK: the port must read as a number

private:
    void EnumeratePrinters(const PrinterSource& printers);
    void Refresh();
    // Reads the port and then the AE title from the controls; false (after
    // its message) when the port text does not begin with a number.
    bool ExchangeFromControls();
    // Says that a change could not be saved (the file, or the service it goes to).
    void NotSaved();
    void Message(const QString& text, bool exclamation);

    QTreeWidget* mappingList_ = nullptr;
    QComboBox* printerField_ = nullptr;
    QComboBox* deleteField_ = nullptr;
    QLineEdit* portEdit_ = nullptr;
    QLineEdit* aeTitleEdit_ = nullptr;
    uint32_t portNumber_ = 104;
    QString aeTitle_;
    std::vector<std::string> printerNames_;
};

namespace velmora {
// A text read as "%lu" reads it: blanks, an optional sign, digits; nothing when there are no digits.
std::optional<uint32_t> ScanUnsigned(const std::string& text);
}  // namespace velmora
