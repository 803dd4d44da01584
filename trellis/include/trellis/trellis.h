// Everything an application of the framework uses, in one include.
#pragma once

#include "trellis/app.h"
#include "trellis/context.h"
#include "trellis/gui.h"
#include "trellis/invoke.h"
#include "trellis/page_api.h"
#include "trellis/tasks.h"
#include "trellis/version.h"
#include "trellis/window.h"
