#include "WindowTestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace velmora::test {

void WhenModalOpens(std::function<void(QWidget*)> answer, int timeoutMs) {
    auto* poll = new QTimer(qApp);
    auto* clock = new QElapsedTimer();
    clock->start();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, clock, answer, timeoutMs] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal && clock->elapsed() < timeoutMs) return;
        poll->stop();
        poll->deleteLater();
        delete clock;
        if (modal) answer(modal);
    });
    poll->start(10);
}

}  // namespace velmora::test
