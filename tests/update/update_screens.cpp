// Not a test: the main window with its start-up task against the loopback test vendor server, as
// the program shows it, for the screenshots of docs/update.md.
//   update_screens retry     the server is down: the Retry warning
//   update_screens release   a newer release is published: the release prompt

#include <QApplication>
#include <cstring>

#include "app/Umain.h"
#include "core/Version.h"
#include "tests/update/Stage.h"
#include "ui/QtDialogs.h"
#include "ui/Style.h"

int main(int argc, char** argv) {
    using namespace velmora;
    QApplication app(argc, argv);
    ApplySkyStyle(app);
    test::Stage stage;
    stage.settings.currentVersion = FileVersionText();
    if (argc > 1 && std::strcmp(argv[1], "retry") == 0) {
        stage.settings.origin = test::RefusingOrigin();
    } else {
        test::WriteFile(stage.ProgramPath("ffmpeg"), "");
        std::filesystem::create_directory(stage.ProgramPath("vlc"));
        auto release = stage.Release("1.0.2.0", "new program");
        release["notes"] = "Faster start-up and a clearer batch summary.";
        stage.Publish("version.json", release.dump());
    }
    QtDialogs dialogs;
    TForm2 form(dialogs);
    dialogs.SetParent(&form);
    form.SetUpdaterSettings(stage.settings);
    form.show();
    return app.exec();
}
