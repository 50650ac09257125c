/*
 * Lets a window test act while Qt's event loop is running, and compares controls with their
 * design. WhenModalOpens must be called before the exec() that blocks the test, since its timer
 * fires inside that nested loop. ProcessEventsUntil serves waits without a modal window and
 * belongs on the UI thread.
 */
#include "tests/support/WindowTestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include "tests/support/TestSupport.h"
#include "ui/QtText.h"

namespace velmora::test {
namespace {

// The text a row compares: a button's caption, an edit box's or a label's text.
std::optional<QString> TextOf(const QWidget* widget) {
    if (auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
    if (auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text();
    if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
    return std::nullopt;
}

}  // namespace

void WhenModalOpens(std::function<void(QWidget*)> answer, int timeoutMs) {
    auto* poll = new QTimer(qApp);
    auto* clock = new QElapsedTimer();
    clock->start();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, clock, answer, timeoutMs] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal && clock->elapsed() < timeoutMs) return;
        // Stopped before `answer` runs: if that spins an event loop, another tick would use the
        // deleted clock. deleteLater is needed because the timer is still emitting its signal.
        poll->stop();
        poll->deleteLater();
        delete clock;
        if (modal) answer(modal);
    });
    poll->start(10);
}

bool ProcessEventsUntil(const std::function<bool()>& done, int ms) {
    return WaitFor(done, ms, [] { QCoreApplication::processEvents(); });
}

void ExpectDesign(const std::vector<DesignRow>& rows) {
    for (const DesignRow& row : rows) {
        SCOPED_TRACE(ToStd(row.widget->objectName()));
        EXPECT_EQ(row.widget->parentWidget(), row.parent);
        if (const auto* geometry = std::get_if<QRect>(&row.place))
            EXPECT_EQ(row.widget->geometry(), *geometry);
        else
            EXPECT_EQ(row.widget->pos(), std::get<QPoint>(row.place));
        if (!row.text) continue;
        std::optional<QString> text = TextOf(row.widget);
        // Returns from the function, so the rows after this one are not checked; the EXPECT lines
        // carry on.
        ASSERT_TRUE(text) << "a control without text";
        EXPECT_EQ(ToStd(*text), row.text);
    }
}

}  // namespace velmora::test
