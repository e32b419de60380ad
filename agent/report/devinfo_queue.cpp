// The lite message queue of device-information publishing.
#include <string.h>

#include <chrono>

#include "report/devinfo_publish.h"
#include "utility/oru_log.h"

namespace {

// Walks from head to tail, so the caller must hold the queue's lock and capacity must not be 0.
// The whole node is compared: two messages of one type with different timeStamp or extendMsg
// values are not duplicates.
bool IsMsgInMsgQue(const MsgNode *msg, const MsgQueueLite *msgQue) {
  for (int32_t i = msgQue->headOffset; i != msgQue->tailOffset; i = (i + 1) % static_cast<int32_t>(msgQue->capacity)) {
    if (memcmp(&msgQue->queueBuf[static_cast<size_t>(i)], msg, sizeof(MsgNode)) == 0) {
      ORU_LOG(ORU_LOG_DEBUG, "this msg type already in msgQue, type: %d", msg->type);
      return true;
    }
  }
  return false;
}

// Call with the lock held. Capacity 0 is tested first because the modulo would otherwise divide by
// zero. With length 2 the capacity is 3: after two pushes tail is 2, (2 + 1) % 3 equals head 0,
// and the queue is full.
bool FullLocked(const MsgQueueLite *q) {
  return q->capacity == 0 || (q->tailOffset + 1) % static_cast<int32_t>(q->capacity) == q->headOffset;
}

}  // namespace

void InitLiteQueue(MsgQueueLite *msgQue, uint32_t len) {
  // A refused length leaves the queue as it was, so a fresh one stays uncreated and refuses
  // pushes.
  if (msgQue == nullptr || len == 0 || len > MAX_LITE_QUEUE_LEN) return;
  std::lock_guard<std::mutex> lock(msgQue->msgQueLock);
  // The extra slot is the one kept free: if all were used, head == tail would mean both full and
  // empty.
  msgQue->queueBuf.assign(len + 1, MsgNode{});
  msgQue->capacity = len + 1;
  msgQue->size = 0;
  msgQue->headOffset = 0;
  msgQue->tailOffset = 0;
}

int PushToLiteQueue(const MsgNode *msg, MsgQueueLite *msgQue) {
  if (msg == nullptr || msgQue == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "msgQue or msg is null pointer!!");
    return 1;
  }
  std::lock_guard<std::mutex> lock(msgQue->msgQueLock);
  // This comes before the duplicate search, so a duplicate pushed to a full queue gets 1, not 0.
  if (FullLocked(msgQue)) {
    ORU_LOG(ORU_LOG_INFO, "msg que is full, no space, tail=%d, head=%d", msgQue->tailOffset, msgQue->headOffset);
    return 1;
  }
  // A duplicate counts as success, but the size stays and no waiter is woken.
  if (IsMsgInMsgQue(msg, msgQue)) return 0;
  msgQue->queueBuf[static_cast<size_t>(msgQue->tailOffset)] = *msg;
  msgQue->tailOffset = (msgQue->tailOffset + 1) % static_cast<int32_t>(msgQue->capacity);
  ++msgQue->size;
  msgQue->msgQueCond.notify_one();
  return 0;
}

int PopFromLiteQueue(MsgQueueLite *msgQue, MsgNode *msg) {
  if (msg == nullptr || msgQue == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "msgQue or msg is null pointer!!");
    return 1;
  }
  std::lock_guard<std::mutex> lock(msgQue->msgQueLock);
  if (msgQue->capacity == 0 || msgQue->headOffset == msgQue->tailOffset) return 1;
  MsgNode &slot = msgQue->queueBuf[static_cast<size_t>(msgQue->headOffset)];
  *msg = slot;
  slot.type = -1;
  slot.subType = -1;
  msgQue->headOffset = (msgQue->headOffset + 1) % static_cast<int32_t>(msgQue->capacity);
  --msgQue->size;
  return 0;
}

int WaitPopFromLiteQueue(MsgQueueLite *msgQue, MsgNode *msg, unsigned max_ms) {
  if (msg == nullptr || msgQue == nullptr) return PopFromLiteQueue(msgQue, msg);
  {
    std::unique_lock<std::mutex> lock(msgQue->msgQueLock);
    // The predicate covers spurious wakes and a push made before the wait began.
    msgQue->msgQueCond.wait_for(lock, std::chrono::milliseconds(max_ms),
                                [msgQue] { return msgQue->capacity != 0 && msgQue->headOffset != msgQue->tailOffset; });
  }
  // The inner block has released the lock, which the pop takes again. If another consumer empties
  // the queue in between, the answer is 1 even before max_ms has passed.
  return PopFromLiteQueue(msgQue, msg);
}

uint32_t SizeForLiteQueue(MsgQueueLite *msgQue) {
  if (msgQue == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "params invalid!");
    return 0;
  }
  std::lock_guard<std::mutex> lock(msgQue->msgQueLock);
  return msgQue->size;
}

int IsFullLiteQueue(MsgQueueLite *msgQue) {
  if (msgQue == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "params invalid!");
    return 1;
  }
  std::lock_guard<std::mutex> lock(msgQue->msgQueLock);
  // An uncreated queue answers 0 here and also 0 from IsEmptyLiteQueue: it counts as full and
  // empty at once.
  return FullLocked(msgQue) ? 0 : 1;
}

int IsEmptyLiteQueue(MsgQueueLite *msgQue) {
  if (msgQue == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "params invalid!");
    return 0;
  }
  std::lock_guard<std::mutex> lock(msgQue->msgQueLock);
  return msgQue->headOffset == msgQue->tailOffset ? 0 : 1;
}
