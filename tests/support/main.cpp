// Test main: before any test runs, the whole process gets a test environment
// whose application directory is a temporary folder, so no test can reach
// the real one even by mistake.
#include <gtest/gtest.h>

#include "ambiente_teste.h"
#include "foundation/arquivos.h"

namespace {
class AmbienteGlobal : public ::testing::Environment {
public:
    void SetUp() override {
        raiz = criaDiretorioTemporario();
        ambiente = new AmbienteTeste(raiz + "app/");
        defineAmbiente(ambiente);
        configura_diretorio_app_padrao();
    }
    void TearDown() override {
        // The environment stays installed: threads or static destructors may
        // still ask for the time after the tests end.
        removeRecursivo(raiz);
    }
private:
    std::string raiz;
    AmbienteTeste* ambiente = nullptr;
};
}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new AmbienteGlobal);
    return RUN_ALL_TESTS();
}
