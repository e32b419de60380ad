// Mini-XML behind the platform's XML calls, and the machine's memory and CPU count.
#include "tvax_xml.h"

#include <inttypes.h>
#include <mxml.h>
#include <stdio.h>
#include <unistd.h>

namespace {

mxml_node_t *M(tvax_xml_node_t *n) { return reinterpret_cast<mxml_node_t *>(n); }
tvax_xml_node_t *T(mxml_node_t *n) { return reinterpret_cast<tvax_xml_node_t *>(n); }

}  // namespace

extern "C" {

tvax_xml_node_t *tvax_xml_loadfd(int fd) {
  if (fd < 0) return nullptr;
  // Loaded below a holder of our own: without one, Mini-XML drops an element whose attributes fail to
  // parse without freeing it. The result is the first node loaded, as a holder-less load gives.
  mxml_node_t *holder = mxmlNewElement(MXML_NO_PARENT, "holder");
  if (holder == nullptr) return nullptr;
  if (mxmlLoadFd(holder, fd, MXML_OPAQUE_CALLBACK) == nullptr) {
    mxmlDelete(holder);
    return nullptr;
  }
  // As without a holder: the first element is the result, and a leading declaration holds the
  // elements after it; blanks between top-level nodes are dropped with the holder.
  mxml_node_t *first = mxmlGetFirstChild(holder);
  while (first != nullptr && mxmlGetType(first) != MXML_ELEMENT) first = mxmlGetNextSibling(first);
  if (first != nullptr) {
    mxmlRemove(first);
    const char *name = mxmlGetElement(first);
    if (name != nullptr && name[0] == '?') {
      while (mxml_node_t *next = mxmlGetFirstChild(holder)) {
        mxmlRemove(next);
        if (mxmlGetType(next) == MXML_ELEMENT) {
          mxmlAdd(first, MXML_ADD_AFTER, MXML_ADD_TO_PARENT, next);
        } else {
          mxmlDelete(next);
        }
      }
    }
  }
  mxmlDelete(holder);
  return T(first);
}

void tvax_xml_delete(tvax_xml_node_t *node) {
  if (node != nullptr) mxmlDelete(M(node));
}

tvax_xml_node_t *tvax_xml_find_element(tvax_xml_node_t *node, const char *name, const char *attr, const char *value,
                                       int descend) {
  if (node == nullptr) return nullptr;
  return T(mxmlFindElement(M(node), M(node), name, attr, value, descend != 0 ? MXML_DESCEND : MXML_DESCEND_FIRST));
}

const char *tvax_xml_get_attr(tvax_xml_node_t *node, const char *name) {
  return node == nullptr || name == nullptr ? nullptr : mxmlElementGetAttr(M(node), name);
}

const char *tvax_xml_element_name(tvax_xml_node_t *node) {
  return node == nullptr || mxmlGetType(M(node)) != MXML_ELEMENT ? nullptr : mxmlGetElement(M(node));
}

const char *tvax_xml_text(tvax_xml_node_t *node) {
  if (node == nullptr) return nullptr;
  mxml_node_t *child = mxmlGetFirstChild(M(node));
  return child != nullptr && mxmlGetType(child) == MXML_OPAQUE ? mxmlGetOpaque(child) : nullptr;
}

tvax_xml_node_t *tvax_xml_first_child(tvax_xml_node_t *node) {
  return node == nullptr ? nullptr : T(mxmlGetFirstChild(M(node)));
}

tvax_xml_node_t *tvax_xml_next_sibling(tvax_xml_node_t *node) {
  return node == nullptr ? nullptr : T(mxmlGetNextSibling(M(node)));
}

int32_t tvax_get_total_mem(uint64_t *bytes) {
  if (bytes == nullptr) return -1;
  FILE *fp = fopen("/proc/meminfo", "r");
  if (fp == nullptr) return -1;
  char line[256];
  int32_t rc = -1;
  while (fgets(line, sizeof line, fp) != nullptr) {
    uint64_t kib = 0;
    if (sscanf(line, "MemTotal: %" SCNu64 " kB", &kib) == 1) {
      *bytes = kib * 1024u;
      rc = 0;
      break;
    }
  }
  fclose(fp);
  return rc;
}

uint32_t tvax_sysinfo_cpu_num(void) {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<uint32_t>(n) : 1u;
}

}  // extern "C"
