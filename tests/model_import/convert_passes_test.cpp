#include "tests/model_import/import_fixture.h"
