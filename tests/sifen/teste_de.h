#ifndef KOVRENA_TESTS_SIFEN_TESTE_DE_H
#define KOVRENA_TESTS_SIFEN_TESTE_DE_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "config/configura.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/log.h"
#include "nfe/nfce.h"
#include "support/ambiente_teste.h"

// A Paraguayan company made the current one, the log in the temporary base
// directory, and the random seam restored after each test.
class TesteDE : public TesteComDiretorio {
protected:
    void SetUp() override {
        TesteComDiretorio::SetUp();
        Logger.inicia();
        Logger.configuraNivel(10);
        Logger.configuraRegistro(1);
        char vazio[1] = {0};
        Logger.configuraPasta(vazio);
        Logger.sincroniza();
        geral.inicializa();
        empresa.reset(new Empresa());
        snprintf(empresa->NUMERO_CADASTRO, sizeof(empresa->NUMERO_CADASTRO), "80069563");
        snprintf(empresa->COD_ESTABLECIMIENTO, sizeof(empresa->COD_ESTABLECIMIENTO), "002");
        snprintf(empresa->NUM_RUC_DV, sizeof(empresa->NUM_RUC_DV), "1");
        empresa->AMBIENTE = 2;
        geral.empresa = empresa.get();
        aleatorioAnterior = nfceBytesAleatorios;
    }
    void TearDown() override {
        nfceBytesAleatorios = aleatorioAnterior;
        geral.empresa = nullptr;
        empresa.reset();
        TesteComDiretorio::TearDown();
    }
    void parametro(const char* nome, const char* valor) { geral.configuracao->GravaParametro(nome, valor); }
    std::string textoLog() {
        Logger.sincroniza();
        return executa("cat '" + base + "'kovrenafrmwrk* 2>/dev/null");
    }
    static std::string executa(const std::string& comando, int* rc = nullptr) {
        std::string saida;
        FILE* p = popen(comando.c_str(), "r");
        if (!p) return saida;
        char b[4096];
        size_t n;
        while ((n = fread(b, 1, sizeof(b), p)) > 0) saida.append(b, n);
        int st = pclose(p);
        if (rc) *rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return saida;
    }

    std::unique_ptr<Empresa> empresa;
    int (*aleatorioAnterior)(unsigned char*, int) = nullptr;
};

// The random seam pinned to give the security code `codigoFixado`.
inline unsigned long codigoFixado = 1;
inline int bytesDoCodigo(unsigned char* destino, int quantidade) {
    unsigned long x = codigoFixado - 1;
    for (int i = quantidade - 1; i >= 0; i--, x >>= 8) destino[i] = (unsigned char)(x & 0xff);
    return 1;
}
inline int bytesFalham(unsigned char*, int) { return 0; }

#endif
