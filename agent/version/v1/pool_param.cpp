// Command 0x450: a storage pool's parameters.
#include "version/v1/pool_param.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include "disk/ssd_slots.h"
#include "supervision/ssd_split.h"
#include "supervision/storage_pool_conf.h"
#include "supervision/supervision_seams.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

constexpr uint32_t kMaxOsdPerCard = 512;

bool no_verify_type(uint8_t type) {
  return type == DIDO_MEDIA_TYPE_SAS_SSD || type == DIDO_MEDIA_TYPE_SATA_SSD || type == DIDO_MEDIA_TYPE_SAS_HDD ||
         type == DIDO_MEDIA_TYPE_SATA_HDD || type == DIDO_MEDIA_TYPE_M2_SATA;
}

}  // namespace

int check_storage_pool_ssd_size_legal(const storage_param *p_stoareg_param) {
  if (p_stoareg_param == nullptr) return DA_ERR_PARA;
  const pool_param_t &pp = p_stoareg_param->pool_param;
  scan_media_rsp_t *cards = nullptr;
  int r = scan_storage_pool_ssd(p_stoareg_param, &cards);
  std::unique_ptr<scan_media_rsp_t, decltype(&free)> hold(cards, &free);
  if (r != 0 || cards == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "check ssd size fail");
    return DA_ERR_PARA;
  }
  const uint32_t threshold = pp.storageMinSsdSize * 98U / 100U;  // 32-bit, as the management service reckons
  const bool decimal = pp.stoarge_type == DIDO_MEDIA_TYPE_PCIE_SSD || pp.stoarge_type == DIDO_MEDIA_TYPE_NVME_SSD;
  for (uint16_t i = 0; i < cards->media_num; ++i) {
    uvo_media_info_t card;
    memcpy(&card, &cards->p_media_info[i], sizeof(card));
    const unsigned long long gb = decimal ? card.dev_byte_size / 1000000000ULL : card.dev_byte_size >> 30;
    if (gb < threshold) {
      ORU_LOG(ORU_LOG_ERROR,
              "ssd esn:%s,slot=%d,less than storage pool(%hu) minssdsize :%d, currsize:%llu, param invalid",
              card.dev_esn, card.dev_slot, pp.poolId, static_cast<int>(pp.storageMinSsdSize), gb);
      return DA_ERR_PARA;
    }
  }
  return 0;
}

int check_storage_pool_param_verify(const storage_param *p_storage_param) {
  if (p_storage_param == nullptr) return DA_ERR_PARA;
  const pool_param_t &pp = p_storage_param->pool_param;
  if (no_verify_type(pp.stoarge_type)) {
    ORU_LOG(ORU_LOG_INFO, "hdd no need verify");
    return 0;
  }
  if (pp.storageMinOsdSize == 0) {
    ORU_LOG(ORU_LOG_ERROR, "param error, storageMinOsdSize is 0");
    return 1;
  }
  const uint32_t per_card = (pp.storageMinSsdSize + pp.storageMinOsdSize / 2 - 1) / pp.storageMinOsdSize;
  if (per_card > kMaxOsdPerCard) {
    ORU_LOG(ORU_LOG_ERROR, "separater too much,minssdsize=%d,minosdsize=%d", static_cast<int>(pp.storageMinSsdSize),
            static_cast<int>(pp.storageMinOsdSize));
    return 1;
  }
  return check_storage_pool_ssd_size_legal(p_storage_param);
}

int check_ssd_osd_is_kicked(nrv_u16 pool_id, const char *card_sn) {
  if (card_sn == nullptr) return 1;
  // The MDC is asked under the table lock, so the pieces cannot change while they are checked.
  pthread_mutex_lock(&g_ssd_list_mutex);
  int result = 0;
  for (int i = 0; i < ssd_osd_info_list.ssd_osd_num && i < SSD_OSD_MAX_NUM; ++i) {
    const ssd_osd_info_t &piece = ssd_osd_info_list.ssd_osd_info[i];
    if (strncmp(piece.phy_esn, card_sn, sizeof(piece.phy_esn)) != 0) continue;
    if (get_disk_info_by_sn_from_mdc(pool_id, piece.esn) != 2) {
      ORU_LOG(ORU_LOG_INFO, "the osd[%s] is not kicked by mdc", piece.esn);
      result = 1;
      break;
    }
  }
  pthread_mutex_unlock(&g_ssd_list_mutex);
  if (result == 0) ORU_LOG(ORU_LOG_INFO, "check ssd_card[%s] all osd is kicked from mdc.", card_sn);
  return result;
}

void check_release_old_ssd_no(const storage_param *new_params, const storage_param *old_params) {
  if (new_params == nullptr || old_params == nullptr) return;
  const pool_param_t &np = new_params->pool_param;
  const pool_param_t &op = old_params->pool_param;
  ORU_LOG(ORU_LOG_INFO, "old param:poolid:%hu,minssdsize:%u,minosdsize:%u,storage_type:%hhu,media_num:%u", op.poolId,
          op.storageMinSsdSize, op.storageMinOsdSize, op.stoarge_type, op.ssd_media_num);
  for (nrv_u32 i = 0; i < op.ssd_media_num && i < POOL_SSD_ESN_MAX; ++i) {
    char sn[POOL_SSD_ESN_LEN];
    memcpy(sn, op.ssd_esns[i].card_sn, sizeof(sn));
    sn[sizeof(sn) - 1] = '\0';
    bool kept = false;
    for (nrv_u32 k = 0; k < np.ssd_media_num && k < POOL_SSD_ESN_MAX && !kept; ++k) {
      kept = strncmp(sn, np.ssd_esns[k].card_sn, POOL_SSD_ESN_LEN) == 0;
    }
    if (kept) {
      ORU_LOG(ORU_LOG_INFO, "the old_ssd_card[%s] is found in new cards, no need release ssd_no", sn);
      continue;
    }
    if (check_ssd_osd_is_kicked(op.poolId, sn) != 0) continue;
    (void)dm_ssd_release_slot_no(sn);
    (void)release_ssd_no_from_conf(sn);
    ORU_LOG(ORU_LOG_INFO, "release ssd[%s] slot_no", sn);
  }
}

int norvane_agent_set_para_owner_side(storage_param *s_params) {
  if (s_params == nullptr) return DA_ERR_PARA;
  auto old = std::make_unique<storage_param>();
  if (norvane_agent_qry_pool_stoarge_info(s_params->pool_param.poolId, old.get()) == 0) {
    ORU_LOG(ORU_LOG_INFO, "refresh osd_min_slot and osd_max_slot.");
    s_params->osd_min_slot = old->osd_min_slot;
    s_params->osd_max_slot = old->osd_max_slot;
    s_params->osd_status = old->osd_status;
    memcpy(s_params->osd_slot_list, old->osd_slot_list, sizeof(s_params->osd_slot_list));
    check_release_old_ssd_no(s_params, old.get());
  }
  int r = check_storage_pool_param_verify(s_params);
  if (r != 0) {
    ORU_LOG(ORU_LOG_ERROR, "parameter is invalid");
    return r;
  }
  if (save_stoarge_pool_info_2_conf(s_params) != 0) return DA_ERR_WRITE_NORVANE_FILE;
  if (save_pool_storage_info_2_mem(s_params) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "save storage fail");
    (void)del_stoarge_pool_info_from_conf(s_params->pool_param.poolId, s_params->pool_param.own_side);
    return DA_ERR_INNER_ERROR;
  }
  return 0;
}

int norvane_agent_set_storage_pool_param(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  p_rsp->length = 0;
  auto rec = std::make_unique<storage_param>();
  rec->osd_min_slot = UINT32_MAX;
  rec->osd_max_slot = UINT32_MAX;
  rec->osd_status = 0;
  std::fill(std::begin(rec->osd_slot_list), std::end(rec->osd_slot_list), static_cast<nrv_u16>(POOL_SLOT_END));
  int r = p_req == nullptr ? DA_ERR_PARA : storage_pool_parameter_decode(p_req->value, p_req->length, &rec->pool_param);
  if (r == 0 && rec->pool_param.own_side != 0) {
    r = norvane_agent_set_para_owner_side(rec.get());
  } else if (r == 0 && save_stoarge_pool_info_2_conf(rec.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "save storage 2 conf fail");
    r = DA_ERR_WRITE_NORVANE_FILE;
  }
  p_rsp->status = r;
  return r;
}
