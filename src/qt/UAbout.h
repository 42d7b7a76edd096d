// The About window: the firmware's version, build date and origin, and the loader's
// version line. Closes at any mouse press into it and is destroyed when closed.
#pragma once

#include "firmware/Firmware.h"

#include <QListWidget>
#include <QWidget>

#include <string>

namespace orn7 {

class TFAbout final : public QWidget {
    Q_OBJECT
public:
    // firmware outlives the window.
    explicit TFAbout(const TFirmWare& firmware);

    QListWidget* ListBox1;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormShow();

    const TFirmWare& FirmWare;
};

// The date part of a header's build time (seconds since 1970, in decimal; 0 when it is not
// a number) in the user's short date format, with no time-zone shift.
QString BuildDateText(const std::string& buildTime);

}  // namespace orn7
