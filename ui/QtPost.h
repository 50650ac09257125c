#pragma once
// Calls posted into Qt's event loop, the way background work reaches a window.

#include <QMetaObject>
#include <QObject>
#include <functional>

#include "core/Worker.h"

namespace velmora {

// A Post whose calls run on the thread of `context`, queued behind the events already waiting.
// A call still waiting when `context` is destroyed is dropped with it; the work that posts
// (a Worker of the window's) has ended by then.
inline Post PostTo(QObject* context) {
    return [context](std::function<void()> call) {
        QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
    };
}

}  // namespace velmora
