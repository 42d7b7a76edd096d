// What the GUI tests share: waiting on the event loop, answering message boxes, container
// files, and the program started with short intervals.
#pragma once

#include "qt/URoot.h"

#include <QColor>
#include <QMessageBox>
#include <QObject>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orn7::test {

// Runs the event loop until condition holds; false when the deadline (generous: it only
// keeps a broken test from hanging) passes first.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline = std::chrono::seconds(60));
// Runs the event loop for a while.
void Spin(std::chrono::milliseconds time);

// A message box as the user saw it.
struct SeenBox {
    QString Title;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons Buttons;
    QMessageBox::StandardButton Default = QMessageBox::NoButton;
    QStringList ButtonTexts;  // as shown, in the box's order, without the "&" of a shortcut
};

// Answers every message box that opens: a question with the answer given (Yes unless set),
// a plain message with OK. Keeps what it saw.
class BoxAnswerer : public QObject {
public:
    BoxAnswerer();
    QMessageBox::StandardButton QuestionAnswer = QMessageBox::Yes;
    // Runs (once) while the next box is open, before it is answered: the user takes their
    // time and the program goes on behind the box.
    std::function<void()> BeforeAnswer;
    std::vector<SeenBox> Seen;

private:
    void Answer();
    QTimer Poll;
    bool Answering = false;
};

// Colours each step panel took, in order.
class ColorRecorder : public QObject {
public:
    explicit ColorRecorder(TForm1& form);
    struct Change {
        StepPanel Panel;
        QColor Color;
    };
    std::vector<Change> Changes;
    // The panels that turned lime, in order, without repeats in a row.
    std::vector<StepPanel> LimeOrder() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TForm1& Form;
};

// A container of version "105 A2" (unless given) over size bytes of a counting pattern,
// cut into records of 256 bytes.
std::vector<std::uint8_t> MakeContainer(std::size_t size, const std::string& version = "105 A2",
                                        const std::string& buildTime = "1700000000");
// The container with header characters from position offset (0-based) replaced by text,
// its checksum made to match again.
std::vector<std::uint8_t> WithHeaderText(std::vector<std::uint8_t> container, std::size_t offset,
                                         const std::string& text);

// A directory of container files that lives as long as the test.
class Files {
public:
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes);
    std::string Missing(const std::string& name) const;

private:
    QTemporaryDir Dir;
};

// The program as main starts it, with short intervals where a test would wait for real time.
FormOptions FastOptions(std::vector<std::string> arguments);
std::unique_ptr<TProgram> StartProgram(std::vector<std::string> arguments);

// The program with the port list given (shared, so a test can change it between fills).
std::unique_ptr<TProgram> StartWithPorts(std::shared_ptr<std::vector<SerialPortInfo>> ports,
                                         std::vector<std::string> arguments = {});
// From the switch step to the port step with Dalej: the list is filled, the selector enabled.
void ToPortStep(TForm1& form);
QStringList Items(const QComboBox& box);

// Clicks the button with the left mouse button, as the user does.
void Click(QWidget* button);
// Types text into the port selector in place of what it shows.
void TypePort(TForm1& form, const std::string& text);

bool IsLime(const TPanel* panel);
bool IsRed(const TPanel* panel);
bool IsButtonFace(const TPanel* panel);

}  // namespace orn7::test
