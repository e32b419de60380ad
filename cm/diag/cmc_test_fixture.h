// Test fixture of the "cmc" handlers on the client core: the client tree of cm/client's tests with the
// process's "cmclient" agent announced and the "cmc" command registered, both removed at the end.
#pragma once

#include "client/cm_client_test_util.h"
#include "cm_client_diagnose.h"

namespace cmc_test {

// The process's "cmclient" agent announced and "cmc" registered, and both taken back.
inline void RegisterCmc() {
  ASSERT_EQ(0, DBG_DiagnoseAgentInit(11, "cmclient"));
  ASSERT_EQ(0, cm_client_init_diagnose());
}
inline void UnregisterCmc() {
  DBG_UnRegCmd("cmc");
  DBG_UnRegCliCmd("cmc");
  DBG_DiagnoseAgentDestroy(11);
}

class CmcOnClientTree : public ClientTree {
 protected:
  void SetUp() override {
    ClientTree::SetUp();
    RegisterCmc();
  }
  void TearDown() override {
    UnregisterCmc();
    ClientTree::TearDown();
  }
};

}  // namespace cmc_test
