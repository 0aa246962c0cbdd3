#pragma once

// Every control a window is built from, in one include.
#include "platform/forms/Fonts.h"
#include "platform/forms/Lists.h"
#include "platform/forms/Painted.h"
#include "platform/forms/TextBox.h"
