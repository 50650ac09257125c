#pragma once
// Helpers of the window tests.

#include <QPoint>
#include <QRect>
#include <functional>
#include <variant>
#include <vector>

class QWidget;

namespace velmora::test {

// Calls `answer` with the next modal window as soon as it is open (its exec() runs), so that a
// test can look at it, type into it and close it. Gives up after `timeoutMs` without one.
void WhenModalOpens(std::function<void(QWidget*)> answer, int timeoutMs = 10000);

// Lets the UI thread work until `done` holds or `ms` have passed; true when it holds.
bool ProcessEventsUntil(const std::function<bool()>& done, int ms);

// One control of a designed window: its parent, its text (a button's caption, an edit box's or
// a label's text; nullptr: not looked at) and its place: the whole geometry, or only the top-left
// corner of a control whose size follows its text.
struct DesignRow {
    QWidget* widget;
    QWidget* parent;
    const char* text;
    std::variant<QRect, QPoint> place;
};

// Checks each row, naming the control in a failure.
void ExpectDesign(const std::vector<DesignRow>& rows);

}  // namespace velmora::test
