#include "runcore/progress_observer.h"

namespace tarnwick {

ProgressObserver& NoProgress() {
  static ProgressObserver none;
  return none;
}

}  // namespace tarnwick
