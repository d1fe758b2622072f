// SPDX-License-Identifier: MIT
#pragma once

#include <cerrno>

#include "stop_requests.h"

// The one place a call interrupted by a signal is made again. The run's handlers are
// installed without SA_RESTART (see hold_off_stop_requests), so any call that can be
// interrupted goes through here: a signal the run goes on after (one held off) must not
// fail a transfer.
// give_way_to_stop: for a call that may wait for ever (a read from a pipe), which a caught
// stop request ends instead.
enum class on_interrupt { retry, give_way_to_stop };

template <on_interrupt when_interrupted = on_interrupt::retry, typename system_call,
          typename... call_arguments>
auto retrying(system_call call, call_arguments... arguments)
{
    auto result = call(arguments...);
    while (result < 0 && errno == EINTR
           && !(when_interrupted == on_interrupt::give_way_to_stop && stop_caught(stop_request())))
        result = call(arguments...);
    return result;
}
