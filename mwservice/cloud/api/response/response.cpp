#include "mwservice/cloud/api/response/response.h"
