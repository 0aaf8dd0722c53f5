// Cloud queries of the Brazilian companies: certificate validity, company
// data and a state's date and time. Each is an emission of a consultation
// document through the library's own emission path; what comes back is read
// from the returned document of the reply message.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include <openssl/crypto.h>

#include "config/config_empresa.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "config/registro_consultas.h"
#include "config/respostas_consulta.h"
#include "config/validade_certificado.h"
#include "foundation/ambiente.h"
#include "foundation/createxml.h"
#include "foundation/documento_xml.h"
#include "foundation/falhas.h"
#include "foundation/fila.h"
#include "foundation/log.h"
#include "foundation/texto.h"
#include "service/consultas_nuvem.h"

namespace {

// The local wall clock as seconds counted like UTC, and as yyyymmddhhmmss.
struct Agora {
    time_t segundos;
    time_t parede;
    struct tm campos;
    char texto[64];
};

Agora agoraLocal() {
    Agora a;
    a.segundos = agoraSegundos();
    localtime_r(&a.segundos, &a.campos);
    a.parede = timegm(&a.campos);
    snprintf(a.texto, sizeof a.texto, "%04d%02d%02d%02d%02d%02d", a.campos.tm_year + 1900, a.campos.tm_mon + 1,
             a.campos.tm_mday, a.campos.tm_hour, a.campos.tm_min, a.campos.tm_sec);
    return a;
}

// A stored query time (14 digits of the local clock) as wall seconds; false
// when empty or not such a time.
// The housekeeping's period, in seconds, as the pending documents' pass reads it.
time_t periodoVerificacao(Configura& config) {
    long tempo = config.ParametroValorNum("TEMPO_VERIFICACAO", 0);
    return tempo < 60 ? 60 : (time_t)tempo;
}

bool leHoraConsulta(const char* texto, time_t* parede, struct tm* campos) {
    if (!texto || strlen(texto) != 14) return false;
    for (int i = 0; i < 14; i++)
        if (texto[i] < '0' || texto[i] > '9') return false;
    auto n = [&](int p, int k) { return atoi(std::string(texto + p, (size_t)k).c_str()); };
    struct tm t = {};
    t.tm_year = n(0, 4) - 1900;
    t.tm_mon = n(4, 2) - 1;
    t.tm_mday = n(6, 2);
    t.tm_hour = n(8, 2);
    t.tm_min = n(10, 2);
    t.tm_sec = n(12, 2);
    *parede = timegm(&t);
    gmtime_r(parede, campos);
    return true;
}

bool outroDia(const struct tm& a, const struct tm& b) {
    return a.tm_year != b.tm_year || a.tm_mon != b.tm_mon || a.tm_mday != b.tm_mday;
}

// The Consulta request of the certificate and date-time queries.
std::string requisicaoConsulta(const char* cnpj, int ambiente, const char* dhUF) {
    createxml x;
    x.Inicia();
    x.AbreGrupo("Consulta");
    x.Elemento("ModeloDocumento", "NFCe");
    x.Elemento("Versao", "4.00");
    x.ElementoFormato("tpAmb", "%d", ambiente);
    x.ElementoTexto("CnpjEmissor", cnpj);
    x.Elemento("NumeroInicial", "0");
    x.Elemento("NumeroFinal", "0");
    x.Elemento("Serie", "");
    x.Elemento("ChaveAcesso", "");
    x.Elemento("DataEmissaoInicial", "0000-00-00T00:00:00");
    x.Elemento("DataEmissaoFinal", "0000-00-00T00:00:00");
    x.ElementoTexto("dhUF", dhUF);
    x.FechaGrupo();
    char* t = x.Dados();
    std::string r = t ? t : "";
    free(t);
    return r;
}

std::string requisicaoConsultaEmpresa(const char* cnpj, int ambiente) {
    createxml x;
    x.Inicia();
    x.AbreGrupo("ConsultaEmpresa");
    x.ElementoTexto("CNPJ", cnpj);
    x.ElementoFormato("tpAmb", "%d", ambiente);
    x.FechaGrupo();
    char* t = x.Dados();
    std::string r = t ? t : "";
    free(t);
    return r;
}

}  // namespace

bool estado::verificaBuscaDataExpiracaoCertificado(bool forcar, RegistroConsultas* registro) {
    Logger.loga(Log::APP, Log::INFO, 2, "estado::verificaBuscaDataExpiracaoCertificado - ini (%s)",
                forcar ? "true" : "false");
    bool resultado = false;
    // A register object of its own: the current company's record belongs to
    // the shared one.
    RegistroConsultas proprio;
    RegistroConsultas& r = registro ? *registro : proprio;
    ConfigEmpresaDB& banco = r.banco();
    Fila* empresas = r.empresas();
    for (int i = 0; empresas && i < empresas->length(); i++) {
        Empresa* e = (Empresa*)empresas->peek(i);
        if (!e || e->getPais() != 1) continue;
        Agora agora = agoraLocal();
        time_t ultima = 0;
        struct tm ultimaCampos = {};
        bool pergunta = !leHoraConsulta(e->DATAHORACONSULTAVALIDADECERTIFICADO, &ultima, &ultimaCampos);
        if (strlen(e->CNPJ) != 14) continue;
        std::string momento = leValidadeCertificadoGuardada(e->CERTIFICADOVALIDADE, e->CNPJ);
        if (!momento.empty()) {
            if (validadeVigente(momento.c_str(), agora.segundos)) {
                resultado = true;
                // The expiry in Brasilia time as wall seconds.
                time_t fim = 0;
                instanteValidadeCertificado(momento.c_str(), &fim);
                fim -= 3 * 3600;
                if (fim - 1296000 < agora.parede && !pergunta && ultima < agora.parede - 7200) pergunta = true;
            } else {
                pergunta = true;
            }
        }
        if (!pergunta && outroDia(agora.campos, ultimaCampos)) pergunta = true;
        if (!pergunta && !forcar) continue;

        r.alterado();
        char uf[16];
        snprintf(uf, sizeof uf, "%d", e->UFCODIGO);
        defineFalhaComunicacao("");
        std::string documento = documentoDaConsulta(requisicaoConsulta(e->CNPJ, e->AMBIENTE, uf));
        registraFalhaConsultaCertificado(e->NUMERO_CADASTRO, e->AMBIENTE, documento.empty() ? falhaComunicacao() : "");
        if (documento.empty()) continue;
        aplicaRespostaCertificado(e, documento, agora.segundos, &resultado);
        if (!banco.AtualizaDadosConsultaCertificadoEmpresa(e))
            Logger.loga(Log::APP, Log::ERRO, 0,
                        "estado::verificaBuscaDataExpiracaoCertificado - falha ao atualizar dados do certificado");
    }
    return resultado;
}

char* estado::obtemDataCertificadoEmissao() {
    Logger.loga(Log::APP, Log::INFO, 2, "estado::obtemDataCertificadoEmissao - ini");
    ConfigEmpresaDB banco;
    Fila* empresas = banco.ListaEmpresas();
    Empresa* e = empresas && empresas->length() > 0 ? (Empresa*)empresas->peek(0) : nullptr;
    if (!e) return nullptr;
    std::string momento = leValidadeCertificado(e->CERTIFICADOVALIDADE, e->CNPJ);
    return momento.empty() ? nullptr : duplica(momento.c_str());
}

char* estado::obtemDataHoraUF(int cUF) {
    ConfigEmpresaDB banco;
    Fila* empresas = banco.ListaEmpresas();
    Empresa* achada = nullptr;
    for (int i = 0; empresas && i < empresas->length() && !achada; i++) {
        Empresa* e = (Empresa*)empresas->peek(i);
        if (e && e->getPais() == 1 && e->UFCODIGO == cUF) achada = e;
    }
    if (!achada || !achada->CNPJ[0] || achada->AMBIENTE <= 0) return nullptr;
    char uf[16];
    snprintf(uf, sizeof uf, "%02d", cUF);
    std::string documento = documentoDaConsulta(requisicaoConsulta(achada->CNPJ, achada->AMBIENTE, uf));
    if (documento.empty()) return nullptr;
    DocumentoXML d;
    if (d.carregaDocumento(documento.c_str()) != 1) return nullptr;
    char* dh = d.xpath("(//*[local-name()='dhRecbto'])[1]");
    return dh ? duplica(dh) : nullptr;
}

bool estado::consultarCadastroEmpresaBR(bool forcar, RegistroConsultas* registro) {
    Logger.loga(Log::APP, Log::INFO, 2, "estado::consultarCadastroEmpresaBR - ini");
    bool resultado = false;
    RegistroConsultas proprio;
    RegistroConsultas& r = registro ? *registro : proprio;
    ConfigEmpresaDB& banco = r.banco();
    Fila* empresas = r.empresas();
    for (int i = 0; empresas && i < empresas->length(); i++) {
        Empresa* e = (Empresa*)empresas->peek(i);
        if (!e || e->getPais() != 1) continue;
        Agora agora = agoraLocal();
        time_t ultima = 0;
        struct tm ultimaCampos = {};
        bool pergunta = !leHoraConsulta(e->DATAHORACONSULTACADASTRO, &ultima, &ultimaCampos);
        if (strlen(e->CNPJ) != 14) continue;
        bool incerto = !e->DATA_EXPIRACAO_CERTIFICADO[0] || !e->CERTIFICADOVALIDADE[0];
        if (!forcar && !pergunta && !incerto) {
            // The expiry the service reports against the certificate's own (both UTC).
            std::string momento = leValidadeCertificadoGuardada(e->CERTIFICADOVALIDADE, e->CNPJ);
            if (!momento.empty()) {
                std::string quatorze;
                for (size_t k = 0; k < momento.size() && quatorze.size() < 14; k++)
                    if (momento[k] >= '0' && momento[k] <= '9') quatorze += momento[k];
                if (quatorze != e->DATA_EXPIRACAO_CERTIFICADO) incerto = true;
            }
        }
        // An answer that does not settle the certificate's expiry is asked
        // again to refresh it, once per housekeeping period rather than
        // before every document.
        if (incerto && !pergunta &&
            (agora.parede < ultima || agora.parede - ultima >= periodoVerificacao(config)))
            pergunta = true;
        if (!pergunta && outroDia(agora.campos, ultimaCampos)) pergunta = true;
        if (!pergunta && !forcar) continue;

        r.alterado();
        std::string resposta = respostaDaConsulta(requisicaoConsultaEmpresa(e->CNPJ, e->AMBIENTE));
        if (resposta.empty()) {
            Logger.loga(Log::APP, Log::ERRO, 2, "estado::consultarCadastroEmpresa - retorno da consulta esta vazio");
            continue;
        }
        std::string d = documentoDoRetorno(resposta);
        if (d.empty()) continue;

        resultado = true;
        COPIA_CAMPO(e->DATAHORACONSULTACADASTRO, agora.texto);
        if (aplicaRespostaEmpresaBR(e, d) && !banco.AtualizaDadosPkcs12(e))
            Logger.loga(Log::APP, Log::ERRO, 0, "estado::consultarCadastroEmpresa - falha ao atualizar certificado");
        OPENSSL_cleanse(&d[0], d.size());
        if (!e->CSCSEFAZ[0] && e->IDTOKENCSCSEFAZ == 0) COPIA_CAMPO(e->DATAHORACONSULTACADASTRO, "20000101000000");
        Logger.loga(Log::APP, Log::INFO, 2, "estado::consultarCadastroEmpresa - AtualizaDados");
        if (!banco.AtualizaDadosEmpresaBR(e))
            Logger.loga(Log::APP, Log::ERRO, 0,
                        "estado::consultarCadastroEmpresa - falha ao atualizar dados de configuracao");
    }
    return resultado;
}
