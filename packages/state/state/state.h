#pragma once

// Everything of the state package: scopes, refs, providers, notifiers, async values and the
// consumer helper for widgets.

#include <state/async_value.h>
#include <state/consumer.h>
#include <state/future_provider.h>
#include <state/notifier.h>
#include <state/provider.h>
#include <state/provider_scope.h>
