#ifndef KOVRENA_TESTS_STANDINS_DISPOSITIVO_FISCAL_H
#define KOVRENA_TESTS_STANDINS_DISPOSITIVO_FISCAL_H

#include <string>
#include <vector>

namespace standin {

// One call the stand-in vendor library received.
struct ChamadaDispositivo {
    std::string funcao;
    int sessao;
    std::string codigo, chave, dados;
    bool temCodigo, temChave, temDados;
};

// The test's handle on a stand-in vendor library (SAT, MFE or the SAT one
// without "CancelarUltimaVenda"): its own dlopen of the same file, through
// which it scripts answers and reads the calls. Construction clears both.
class DispositivoFiscal {
public:
    explicit DispositivoFiscal(const std::string& caminho);
    ~DispositivoFiscal();
    DispositivoFiscal(const DispositivoFiscal&) = delete;
    DispositivoFiscal& operator=(const DispositivoFiscal&) = delete;

    bool carregado() const { return handle != nullptr; }
    // Next answer; nullptr answers NULL.
    void responde(const char* resposta);
    void responde(const std::string& resposta) { responde(resposta.c_str()); }
    // How a made answer reaches the caller.
    enum Entrega { NORMAL = 0, NULA = 1, LIXO = 2, CORTADA = 3, TRAVA = 4 };
    // The device does what resposta says (it keeps it for its session);
    // the caller gets it as entrega says.
    void responde(const std::string& resposta, Entrega entrega);
    // The next n session queries answer NULL.
    void consultasNulas(int n);
    // The next n session queries answer with another session's kept answer.
    void consultasTrocadas(int n);
    // The device keeps session's answer as if a call (of a killed process)
    // had made it.
    void sessaoFeita(int sessao, const std::string& resposta);
    // Lets hung calls return; how many hang now.
    void solta();
    int travadas();
    // Sales the device issued.
    int cupons();
    // Cancellations the device made.
    int cancelamentos();
    void limpa();
    std::vector<ChamadaDispositivo> chamadas();
    const std::string& caminho() const { return arquivo; }

private:
    std::string arquivo;
    void* handle;
};

// Paths CMake gives to the three stand-ins.
const char* caminhoSAT();
const char* caminhoMFE();
const char* caminhoSATSemCancelamento();

}  // namespace standin

#endif
