// The access layer in one include: connection, transaction, query, command, script,
// and the service manager components.
#pragma once

#include "dataaccess/ibc_batch.h"
#include "dataaccess/ibc_client.h"
#include "dataaccess/ibc_connection.h"
#include "dataaccess/ibc_script.h"
#include "dataaccess/ibc_services.h"
#include "dataaccess/ibc_sql_parse.h"
#include "dataaccess/ibc_statement.h"
