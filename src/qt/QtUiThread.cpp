#include "qt/QtUiThread.h"

namespace orn7 {

// The gate wakes only while it is open, and it is shut before Target goes.
QtUiThread::QtUiThread()
    : GatedUiThread([this] {
          QMetaObject::invokeMethod(&Target, [this] { Gate().RunOne(); }, Qt::QueuedConnection);
      })
{
    Gate().Adopt();
}

QtUiThread::~QtUiThread()
{
    Shutdown();
}

}  // namespace orn7
