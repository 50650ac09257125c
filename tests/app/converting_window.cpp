// The main window converting one input until it is killed or a signal ends it: the program that
// the tests of a killed or signalled Velmora end. Arguments: the input, the output folder, and
// "fast" for fast mode (re-encoding otherwise). The conversion starts as Enter in the input box
// starts it, which works for an input that is no regular file (a pipe) too. Signals are taken as
// the program takes them.

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTest>
#include <cstdlib>
#include <cstring>

#include "app/Umain.h"
#include "tests/support/TestSupport.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) return 2;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    velmora::test::RecordingDialogs dialogs;
    velmora::TForm2 form(dialogs);
    form.show();
    form.EndOnSignals();
    QCoreApplication::processEvents();
    form.EdtOutput->setText(QString::fromLocal8Bit(argv[2]));
    form.EdtInput->setText(QString::fromLocal8Bit(argv[1]));
    form.ChkFast->setChecked(argc == 4 && std::strcmp(argv[3], "fast") == 0);
    QTest::keyClick(form.EdtInput, Qt::Key_Return);
    // The conversion goes on in the event loop until the test ends the program.
    return app.exec();
}
