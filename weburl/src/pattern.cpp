#include "weburl/pattern.h"
