// Cloud queries of the Paraguayan companies: company data and the six code
// tables. Both are internal consultation documents (JSON with
// "TipoDocumentoInterno") sent through the library's own emission path; the
// reply message carries the service's answer as its first listed document.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <string>

#include <nlohmann/json.hpp>

#include "config/config_empresa.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "config/registro_consultas.h"
#include "config/respostas_consulta.h"
#include "foundation/ambiente.h"
#include "foundation/arquivos.h"
#include "foundation/datahora.h"
#include "foundation/fila.h"
#include "foundation/log.h"
#include "foundation/texto.h"
#include "service/configuracao_gerente.h"
#include "service/consultas_nuvem.h"

namespace {

// The record's text as a JSON string: a quote in it cannot end the member,
// and bytes that are not UTF-8 are the host's Latin-1.
std::string textoJSON(const char* campo) {
    return nlohmann::json(comoUTF8(campo, campo + strlen(campo))).dump();
}

std::string requisicao(int tipo, const Empresa* e) {
    char t[256];
    snprintf(t, sizeof t, "{\"TipoDocumentoInterno\":\"%d\", \"RUC\":%s, \"CodIntegracion\":%s, \"tpAmb\":\"%d\"}", tipo,
             textoJSON(e->RUC).c_str(), textoJSON(e->COD_INTEGRACION).c_str(), e->AMBIENTE);
    return t;
}

struct tm diaLocal(time_t s) {
    struct tm t;
    localtime_r(&s, &t);
    return t;
}

// Days counted on the calendar: the day number of a local date.
long numeroDia(const struct tm& t) {
    struct tm d = {};
    d.tm_year = t.tm_year;
    d.tm_mon = t.tm_mon;
    d.tm_mday = t.tm_mday;
    return (long)(timegm(&d) / 86400);
}

}  // namespace

bool estado::consultarCadastroEmpresaPY(RegistroConsultas* registro) {
    Logger.loga(Log::APP, Log::INFO, 2, "estado::consultarCadastroEmpresaPY - ini");
    bool resultado = false;
    RegistroConsultas proprio;
    RegistroConsultas& r = registro ? *registro : proprio;
    ConfigEmpresaDB& banco = r.banco();
    Fila* empresas = r.empresas();
    for (int i = 0; empresas && i < empresas->length(); i++) {
        Empresa* e = (Empresa*)empresas->peek(i);
        if (!e || e->getPais() != 2) continue;
        time_t agora = agoraSegundos();
        struct tm local = diaLocal(agora);
        char agoraTexto[64];
        snprintf(agoraTexto, sizeof agoraTexto, "%04d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                 local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        if (e->DATAHORACONSULTACADASTRO[0]) {
            // yyyymmddhhmmss texts compare in time order.
            const char* limite = DataSomaMinutos(e->DATAHORACONSULTACADASTRO, 15);
            if (limite && strlen(limite) == 14 && strcmp(agoraTexto, limite) <= 0) continue;
        }
        r.alterado();
        std::string resposta = respostaDaConsulta(requisicao(1, e));
        nlohmann::json d = respostaUsavelPY(resposta);
        if (d.is_discarded() || !d.is_object()) {
            Logger.loga(Log::APP, Log::ERRO, 2, "estado::consultarCadastroEmpresaPY - sem resposta utilizavel");
            continue;
        }
        try {
            aplicaRespostaEmpresaPY(e, d);
        } catch (const std::exception& x) {
            Logger.loga(Log::APP, Log::ERRO, 2, "estado::consultarCadastroEmpresaPY - %s", x.what());
            continue;
        }
        resultado = true;
        COPIA_CAMPO(e->DATAHORACONSULTACADASTRO, agoraTexto);
        configuraGerenteDocumentos("UF_CADASTRO", "PY");
        Logger.loga(Log::APP, Log::INFO, 2, "estado::consultarCadastroEmpresaPY - AtualizaDados");
        if (!banco.AtualizaDadosEmpresaPY(e))
            Logger.loga(Log::APP, Log::ERRO, 0,
                        "estado::consultarCadastroEmpresaPY - falha ao atualizar dados de configuracao PY");
    }
    return resultado;
}

bool estado::obtemTabelaCodigosDescricoes() {
    static const struct {
        int numero;
        const char* arquivo;
    } tabelas[] = {
        {2, "$BASEDIR\\TabelaCodigosDescricoes.json"}, {3, "$BASEDIR\\TabelaMonedas.json"},
        {4, "$BASEDIR\\TabelaPaises.json"},            {5, "$BASEDIR\\TabelaDepartamentos.json"},
        {6, "$BASEDIR\\TabelaDistritos.json"},         {7, "$BASEDIR\\TabelaCiudades.json"},
    };
    ConfigEmpresaDB banco;
    Fila* empresas = banco.ListaEmpresas();
    Empresa* py = nullptr;
    for (int i = 0; empresas && i < empresas->length() && !py; i++) {
        Empresa* e = (Empresa*)empresas->peek(i);
        if (e && e->getPais() == 2) py = e;
    }
    if (!py) return true;
    // Fresh while modified on a day later than today minus 30 days.
    long limite = numeroDia(diaLocal(agoraSegundos())) - 30;
    bool resultado = false;
    for (const auto& t : tabelas) {
        char* caminho = caminho_traduzido(t.arquivo);
        struct stat st;
        bool fresca = caminho && existe_arquivo(t.arquivo, true) && stat(caminho, &st) == 0 &&
                      numeroDia(diaLocal(st.st_mtime)) > limite;
        free(caminho);
        if (fresca) {
            resultado = true;
            continue;
        }
        nlohmann::json d = respostaUsavelPY(respostaDaConsulta(requisicao(t.numero, py)));
        if (d.is_discarded() || !d.is_array()) {
            Logger.loga(Log::APP, Log::ERRO, 2, "estado::obtemTabelaCodigosDescricoes - tabela %d sem resposta utilizavel",
                        t.numero);
            continue;
        }
        std::string texto;
        try {
            texto = d.dump();
        } catch (const std::exception&) {
            continue;
        }
        if (grava_dados_arquivo(t.arquivo, texto.data(), (int)texto.size()) > 0) resultado = true;
        else Logger.loga(Log::APP, Log::ERRO, 0, "estado::obtemTabelaCodigosDescricoes - falha ao gravar tabela %d", t.numero);
    }
    return resultado;
}
