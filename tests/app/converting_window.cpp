// The main window re-encoding one input (fast mode off) until it is killed: the program that the
// test of a killed Velmora kills. Arguments: the input and the output folder.

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdlib>

#include "app/Umain.h"
#include "tests/support/TestSupport.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    velmora::test::RecordingDialogs dialogs;
    velmora::TForm2 form(dialogs);
    form.show();
    QCoreApplication::processEvents();
    form.EdtOutput->setText(QString::fromLocal8Bit(argv[2]));
    form.EdtInput->setText(QString::fromLocal8Bit(argv[1]));
    form.ChkFast->setChecked(false);
    QTest::mouseClick(form.BtnConvert, Qt::LeftButton);
    // The conversion goes on in the event loop until the test kills the program.
    return app.exec();
}
