#include "Embedkit.h"
