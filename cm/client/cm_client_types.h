// Types the client code shares with the storage processes that link it and with the OM client: result
// codes, client kinds, the registration record of a client, its callbacks and the CM server address.
#pragma once

#include "common/cm_ls_view.h"
#include "common/cm_types.h"
#include "msg/cm_server_ip_info.h"
#include "msg/cmc_server_client_codec.h"  // CM_PROCESS_INFO_S

// Results of the exported functions.
typedef enum tagCM_ERROR_CODE_E {
  CM_ERROR_CODE_OK = 0,
  CM_ERROR_CODE_FAIL = 1,
  CM_ERROR_CODE_RESTART_DS = 1605633,
  CM_ERROR_CODE_PARAM_ERROR = 1605634,
  // CM_ERROR_CODE_TIMEOUT (1605635) is cm_types.h's.
  CM_ERROR_CODE_NOT_EXIST = 1605636,
} CM_ERROR_CODE_E;

#define CM_INVALID_CLIENT_ID 0xFFFFFFFFu
#define CM_MAX_CLIENT_NUM 60u
#define CM_MAX_SERVER_NUM 9u
#define CM_HOST_LIST_LEN 2304u   // the longest host list with its terminator
#define CM_SERVER_IP_LEN 256u
#define CM_VIEW_NAME_LEN 32u     // a view name of at most 31 characters
#define CM_CLUSTER_NAME_LEN 128u
#define CM_VIRTUAL_DS_NAME_LEN 128u
#define CM_DEFAULT_GROUP_NAME "root--mdomain"
#define CM_DEFAULT_CLUSTER_NAME "default_cm_name"

typedef enum tagCM_CLIENT_TYPE_E {
  CM_CLIENT_TYPE_PRACTICAL = 0,
  CM_CLIENT_TYPE_VIRTUAL = 1,
  CM_CLIENT_TYPE_SIMPLE = 2,
  CM_CLIENT_TYPE_MDOMAIN = 3,
  CM_CLIENT_TYPE_BUTT = 4,
} CM_CLIENT_TYPE_E;

typedef enum tagCM_EVENT_TYPE_E {
  CM_EVENT_TYPE_CONNECT = 0,
  CM_EVENT_TYPE_DISCONNECT = 1,
  CM_EVENT_TYPE_DEPART = 2,
  CM_EVENT_TYPE_INIT = 3,
  CM_EVENT_TYPE_BUTT = 4,
} CM_EVENT_TYPE_E;

typedef struct tagCM_EVENT_S {
  int32 type;
  uint32 contentLen;
  char *content;
} CM_EVENT_S;

typedef enum tagCM_LS_COMMAND_TYPE_E {
  CM_LS_COMMAND_TYPE_MASTER_TO_SLAVE = 0,
  CM_LS_COMMAND_TYPE_SLAVE_TO_MASTER = 1,
  CM_LS_COMMAND_TYPE_BUTT = 2,
} CM_LS_COMMAND_TYPE_E;

typedef struct tagCM_LS_COMMAND_S {
  int32 type;
  uint32 contentLen;
  char *content;
} CM_LS_COMMAND_S;

typedef void (*CM_HANDLE_EVENT)(CM_EVENT_S *event);
typedef int32_t (*CM_HANDLE_COMMAND)(CM_LS_COMMAND_S *command);
typedef void (*CM_HANDLE_STATUS)(void);
typedef void (*CM_RESULT_CALLBACK)(void *ctx, int32_t result);
typedef void (*CM_VIEW_CALLBACK)(void *ctx, CM_LS_VIEW_S *view);
typedef void (*CM_VIEW_RESULT_CALLBACK)(void *ctx, int32_t result, CM_LS_VIEW_S *view);

// The registration record of one client, built by every open.
typedef struct tagCM_REG_COMMON_LS_S {
  uint32 lsId;
  int32 clientType;  // CM_CLIENT_TYPE_E
  char virtualDsName[CM_VIRTUAL_DS_NAME_LEN];
  char clusterName[CM_CLUSTER_NAME_LEN];
  CM_HANDLE_EVENT handleEvent;
  CM_HANDLE_COMMAND handleCommand;
  CM_HANDLE_STATUS handleStatus;
} CM_REG_COMMON_LS_S;



// One cached LS view of a cluster; the view is the entry's.
typedef struct tagCM_LS_VIEW_CACHE_S {
  char dsName[CM_VIEW_NAME_LEN];
  CM_LS_VIEW_S *cacheLsView;
} CM_LS_VIEW_CACHE_S;

// A client's subscription to one view.
typedef struct subscribe_ls_view_s {
  char ls_view_name[CM_VIEW_NAME_LEN];
  CM_VIEW_CALLBACK ls_cb_fun;
  void *ctx;
  int32 recvFlag;  // 1 once a value of the view was delivered
  uint32 client_id;
} subscribe_ls_view_t;

// A subscription request (the subscription paths own it; a client reads view_name, cb_fun and ctx).
typedef struct cmc_subscribe_res_s {
  char view_name[CM_VIEW_NAME_LEN];
  CM_VIEW_CALLBACK cb_fun;
  CM_RESULT_CALLBACK result_cb_fun;
  void *ctx;
  void *result_ctx;
  void *sem;
  int32 ret;
} cmc_subscribe_res_t;

// What the server-message checks return besides 0.
typedef enum {
  CM_SESSION_INVALID = -400,
  CM_MSG_NO_INVALID = -401,
  CM_MSG_NOT_FROM_MASTER = -404,
} EN_SESSION_RETCODE;
