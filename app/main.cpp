// Velmora: converts HLS playlists and MPEG-TS files to MP4.

#include <QApplication>

#include "QtDialogs.h"
#include "Style.h"
#include "Umain.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    app.setApplicationName("Velmora");
    app.setDesktopFileName("velmora");
    velmora::ApplySkyStyle(app);

    velmora::QtDialogs dialogs;
    velmora::TForm2 form(dialogs);
    dialogs.SetParent(&form);
    form.show();
    return app.exec();
}
