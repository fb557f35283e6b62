#include "rollback/rollback_session.h"
