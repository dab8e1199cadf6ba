// The client library's C API as the access layer calls it: its header and the table of
// entry points resolved from one loaded library. Only this folder includes it.
#pragma once

#include <ibase.h>

#include <type_traits>
#include <vector>

#include "dataaccess/ibc_client.h"

static_assert(std::is_same_v<TIBCHandle, FB_API_HANDLE>);
static_assert(std::is_same_v<TIBCStatusWord, ISC_STATUS>);
static_assert(sizeof(TIBCStatusVector) == sizeof(ISC_STATUS_ARRAY));
static_assert(std::is_same_v<TIBCQuad, ISC_QUAD>);

// The ISC entry points the layer calls, resolved from one loaded library.
struct TIBCApi {
#define IBC_API_ENTRY(name) decltype(&::name) name = nullptr;
  IBC_API_ENTRY(isc_attach_database)
  IBC_API_ENTRY(isc_create_database)
  IBC_API_ENTRY(isc_detach_database)
  IBC_API_ENTRY(isc_drop_database)
  IBC_API_ENTRY(isc_database_info)
  IBC_API_ENTRY(isc_start_multiple)
  IBC_API_ENTRY(isc_commit_transaction)
  IBC_API_ENTRY(isc_commit_retaining)
  IBC_API_ENTRY(isc_rollback_transaction)
  IBC_API_ENTRY(isc_rollback_retaining)
  IBC_API_ENTRY(isc_dsql_allocate_statement)
  IBC_API_ENTRY(isc_dsql_prepare)
  IBC_API_ENTRY(isc_dsql_describe)
  IBC_API_ENTRY(isc_dsql_describe_bind)
  IBC_API_ENTRY(isc_dsql_execute)
  IBC_API_ENTRY(isc_dsql_execute2)
  IBC_API_ENTRY(isc_dsql_fetch)
  IBC_API_ENTRY(isc_dsql_free_statement)
  IBC_API_ENTRY(isc_dsql_sql_info)
  IBC_API_ENTRY(isc_dsql_execute_immediate)
  IBC_API_ENTRY(isc_open_blob2)
  IBC_API_ENTRY(isc_create_blob2)
  IBC_API_ENTRY(isc_get_segment)
  IBC_API_ENTRY(isc_put_segment)
  IBC_API_ENTRY(isc_close_blob)
  IBC_API_ENTRY(isc_cancel_blob)
  IBC_API_ENTRY(isc_service_attach)
  IBC_API_ENTRY(isc_service_detach)
  IBC_API_ENTRY(isc_service_start)
  IBC_API_ENTRY(isc_service_query)
  IBC_API_ENTRY(fb_interpret)
  IBC_API_ENTRY(fb_shutdown)  // optional: older clients lack it
#undef IBC_API_ENTRY
};

// A descriptor area kept in a byte buffer (sized for its variables).
inline XSQLDA* SqldaOf(std::vector<char>& buffer) {
  return buffer.empty() ? nullptr : reinterpret_cast<XSQLDA*>(buffer.data());
}
