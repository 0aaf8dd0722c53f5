// Layout versions of the SAT and MFE devices, asked of their vendor libraries
// and kept in "VERSAO_LAYOUT_SAT" / "VERSAO_LAYOUT_MFE" for the sale input.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "config/config_empresa.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/bignum.h"
#include "foundation/digitos.h"
#include "foundation/fila.h"
#include "foundation/log.h"
#include "transmission/biblioteca_sat.h"
#include "transmission/comunica_sat.h"

namespace {

struct PerfilConsulta {
    const char* chaveBiblioteca;
    const char* chaveVersao;
    int moduloSessao;
    size_t campos;
    bool mfe;
};

void consulta(estado& e, const PerfilConsulta& p) {
    char* caminho = e.configuracao->ParametroValorStr(p.chaveBiblioteca);
    if (!caminho) return;
    BibliotecaDispositivo* biblioteca =
        p.mfe ? (BibliotecaDispositivo*)new BibliotecaMFE(caminho) : (BibliotecaDispositivo*)new BibliotecaSAT(caminho);
    free(caminho);
    // A register object of its own: the current company's record belongs to
    // the shared one.
    ConfigEmpresaDB db;
    Fila* empresas = db.ListaEmpresas();
    for (int i = 0; empresas && i < empresas->length(); i++) {
        Empresa* emp = (Empresa*)empresas->peek(i);
        if (!emp || emp->getPais() != 1) continue;
        const char* codigo = p.mfe ? emp->MFE_CODATIVACAO : emp->SAT_CODATIVACAO;
        const char* assinatura = p.mfe ? emp->MFE_SWHOUSEASSINATURA : emp->SAT_SWHOUSEASSINATURA;
        const char* cnpj = p.mfe ? emp->MFE_SWHOUSECNPJ : emp->SAT_SWHOUSECNPJ;
        if (!codigo[0] || !assinatura[0] || !cnpj[0]) continue;
        int sessao = geraNumeroRandomico() % p.moduloSessao + 1;
        char* resposta = biblioteca->consultarStatusOperacional(sessao, codigo);
        if (!resposta) continue;
        if (!p.mfe) Logger.loga(Log::SAT, Log::INFO, 2, "estado::consultarSAT - consultarStatusOperacional ret=%s", resposta);
        std::vector<std::string> c = camposRespostaDispositivo(resposta);
        long resultado = 0;
        if (c.size() != p.campos || !inteiroCampo(c[1], &resultado) || resultado != 10000) continue;
        std::string versao = bignum(c[19]).ToStr(1, 2, 0, '.');
        if (versao.size() > 9) versao.resize(9);
        e.configuracao->GravaParametro(p.chaveVersao, versao.c_str());
    }
    delete biblioteca;
}

}  // namespace

bool estado::consultarSAT() {
    long tipo = configuracao->ParametroValorNum("TIPO_CONTINGENCIA", 0);
    long emitir = configuracao->ParametroValorNum("EMITIR_SAT", 0);
    if (tipo != 2 && emitir != 1) return false;
    consulta(*this, {"DLLSAT", "VERSAO_LAYOUT_SAT", 1000000, 28, false});
    return false;
}

bool estado::consultarMFE() {
    consulta(*this, {"DLLMFE", "VERSAO_LAYOUT_MFE", 10000, 58, true});
    return false;
}
