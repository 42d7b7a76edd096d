/*
 * Shows log lines in a text box that fills the window. AddLog passes each line to the UI thread
 * and waits there, so widgets are touched on that thread alone.
 */
#include "qt/ULog.h"

#include "qt/Look.h"

#include <QVBoxLayout>

namespace orn7 {

TForm2::TForm2(UiThread& ui, QWidget* parent) : QWidget(parent), Memo1(new QPlainTextEdit(this)), Ui(ui)
{
    setWindowTitle(QStringLiteral("Form2"));
    setFont(FormFont());
    // Closing the main window ends the program even while the log is showing.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(672, 447);
    move(123, 167);

    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Memo1);
}

void TForm2::AddLog(const std::string& line)
{
    Ui.RunAndWait([this, &line] {
        // Visibility is tested on the UI thread, together with the append, so the window cannot be
        // hidden between the two.
        if (isVisible())
            Memo1->appendPlainText(QString::fromStdString(line));
    });
}

void TForm2::Button1Click()
{
    show();
    raise();
    activateWindow();
}

}  // namespace orn7
