/*
 * Keeps one DoorState per process, built on the first call.
 */
#include "host/door_state.h"

namespace telmor {

DoorState& door_state() {
  static DoorState state;
  return state;
}

}  // namespace telmor
