#include "service/configuracao_gerente.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>

#include "config/chaves_configuracao.h"
#include "config/config_empresa.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/arquivos.h"
#include "foundation/log.h"
#include "foundation/texto.h"
#include "service/gerenciamento.h"
#include "service/gerente_documentos.h"

namespace {

bool igual(const char* a, const char* b) {
    return strcmp(a, b) == 0;
}

bool vazio(const char* s) {
    return !s || !*s;
}

void marca(std::initializer_list<int> bits) {
    for (int b : bits) gerente.setConsultasPendentes(b);
}

// Inserts the company record, or updates its two keys when they differ.
void gravaEmpresa(int ambiente, const char* numeroCadastro, const char* cnpj, const char* ruc,
                  const char* codIntegracion, const char* chaveAcesso, const char* chaveParceiro) {
    ConfigEmpresaDB db;
    Empresa* e = db.BuscaEmpresa(numeroCadastro, ambiente);
    if (!e) {
        db.InsereEmpresa(ambiente, numeroCadastro, cnpj, ruc, codIntegracion, chaveAcesso, chaveParceiro);
    } else if (!igual(e->CHAVEACESSSO, chaveAcesso) || !igual(e->CHAVEPARCEIRO, chaveParceiro)) {
        db.AtualizaEmpresa(ambiente, numeroCadastro, chaveAcesso, chaveParceiro);
    }
}

// The environment in force: "AMBIENTE", 2 (homologation) when absent or
// not 1 or 2, as every reader of the key takes it.
int ambienteEmVigor() {
    return (int)valorChaveNum(&geral.config, "AMBIENTE");
}

// The Paraguayan registration number: the RUC in 8 characters, "-", the
// integration code in 10, both padded with zeros; "" when they do not fit.
std::string numeroCadastroPY(const char* ruc, const char* codIntegracion) {
    if (vazio(ruc) || vazio(codIntegracion) || strlen(ruc) > 8 || strlen(codIntegracion) > 10) return std::string();
    return std::string(8 - strlen(ruc), '0') + ruc + "-" + std::string(10 - strlen(codIntegracion), '0') +
           codIntegracion;
}

// A new environment applies to the companies the settings name: the
// Brazilian one (CNPJ and its two stored keys) and the Paraguayan one (RUC
// and integration code, whose keys live only in its company record of
// another environment). Each gets its record in the new environment, so the
// host need not configure the credentials again after changing it.
void aplicaAmbienteAsEmpresas() {
    const int ambiente = ambienteEmVigor();
    char* cnpj = geral.config.ParametroValorStr("CNPJ");
    char* acesso = geral.config.ParametroValorStr("CRYPTO.ChaveAcesso");
    char* parceiro = geral.config.ParametroValorStr("CRYPTO.ChaveParceiro");
    if (!vazio(cnpj) && !vazio(acesso) && !vazio(parceiro)) {
        gravaEmpresa(ambiente, cnpj, cnpj, nullptr, nullptr, acesso, parceiro);
        Logger.loga(Log::APP, Log::INFO, 2, "configuraGerenteDocumentos - empresa %s cadastrada no ambiente %d", cnpj,
                    ambiente);
    }
    for (char* t : {acesso, parceiro})
        if (t) memset(t, 0, strlen(t));
    free(cnpj);
    free(acesso);
    free(parceiro);

    char* ruc = geral.config.ParametroValorStr("RUC");
    char* codigo = geral.config.ParametroValorStr("CODIGOINTEGRACION");
    const std::string numero = numeroCadastroPY(ruc, codigo);
    if (!numero.empty()) {
        ConfigEmpresaDB db;
        if (!db.BuscaEmpresa(numero.c_str(), ambiente)) {
            // Environment 0 finds the record of any environment.
            Empresa* outra = db.BuscaEmpresa(numero.c_str(), 0);
            if (outra && outra->CHAVEACESSSO[0] && outra->CHAVEPARCEIRO[0]) {
                std::string chaveAcesso = outra->CHAVEACESSSO, chaveParceiro = outra->CHAVEPARCEIRO;
                db.InsereEmpresa(ambiente, numero.c_str(), nullptr, ruc, codigo, chaveAcesso.c_str(),
                                 chaveParceiro.c_str());
                Logger.loga(Log::APP, Log::INFO, 2,
                            "configuraGerenteDocumentos - empresa %s cadastrada no ambiente %d", numero.c_str(),
                            ambiente);
                std::fill(chaveAcesso.begin(), chaveAcesso.end(), '\0');
                std::fill(chaveParceiro.begin(), chaveParceiro.end(), '\0');
            }
        }
    }
    free(ruc);
    free(codigo);
}

// Copies the text when given and it fits the field with its NUL.
void copiaSeCabe(char* campo, size_t tamanho, const char* texto) {
    if (vazio(texto) || strlen(texto) >= tamanho) return;
    memcpy(campo, texto, strlen(texto) + 1);
}

// A decimal integer, as the number keys are read (blanks before, a sign).
bool ehNumero(const char* v) {
    while (*v == ' ' || *v == '\t') v++;
    if (*v == '+' || *v == '-') v++;
    if (*v < '0' || *v > '9') return false;
    while (*v >= '0' && *v <= '9') v++;
    return *v == '\0';
}

// The host's key is still stored, but a name the library never reads or a
// number key given text would otherwise go unnoticed until it misbehaves.
void avisaChaveSuspeita(const char* nome, const char* valor) {
    const ChaveConfiguracao* chave = buscaChaveConfiguracao(nome);
    if (!chave) {
        Logger.loga(Log::APP, Log::INFO, 0,
                    "configuraGerenteDocumentos - aviso: a chave [%s] não é uma chave de configuração conhecida;"
                    " gravada, mas nada a lê (confira o nome)", nome);
    } else if (valor && chave->tipo != CHAVE_TEXTO && !ehNumero(valor)) {
        Logger.loga(Log::APP, Log::INFO, 0,
                    "configuraGerenteDocumentos - aviso: a chave [%s] espera um número inteiro e recebeu [%s]",
                    nome, valor);
    }
}

// What a changed key sets going.
void aplicaMudanca(const char* nome) {
    using G = GerenteDocumentos;
    if (igual(nome, "AMBIENTE")) {
        aplicaAmbienteAsEmpresas();
        marca({G::CONSULTA_CERTIFICADO, G::CONSULTA_EMPRESA, G::CONSULTA_TABELAS, G::CONSULTA_SAT, G::CONSULTA_MFE,
               G::CONSULTA_IBPT});
    }
    if (igual(nome, "CNPJ"))
        marca({G::CONSULTA_CERTIFICADO, G::CONSULTA_EMPRESA, G::CONSULTA_SAT, G::CONSULTA_MFE, G::CONSULTA_IBPT});
    if (igual(nome, "RUC") || igual(nome, "CODIGOINTEGRACION")) marca({G::CONSULTA_EMPRESA});
    if (igual(nome, "CRYPTO.ChaveAcesso") || igual(nome, "CRYPTO.ChaveParceiro"))
        marca({G::CONSULTA_CERTIFICADO, G::CONSULTA_EMPRESA, G::CONSULTA_IBPT});
    if (igual(nome, "DIRETORIO_REMOTO_CONTINGENCIA")) {
        finalizaGerenciamentoDocumentos();
        iniciaGerenciamentoDocumentos(nullptr, nullptr);
    }
    if (igual(nome, "DIRETORIOS_EMISSAO")) {
        // The store takes the new folders at once: what lies there is resent,
        // counted and reported without waiting for a restart.
        char* v = geral.config.ParametroValorStr("DIRETORIOS_EMISSAO");
        Logger.loga(Log::APP, Log::INFO, 2, "configuraGerenteDocumentos - DIRETORIOS_EMISSAO=%s", v ? v : "");
        gerente.ConfiguraDiretorioDocumentos(v);
        free(v);
    }
    if (strncmp(nome, "IMPRESSORA_", 11) == 0 || igual(nome, "LOGOTIPO")) {
        gerente.ConfiguraImpressora(&geral.config);
    }
    if (igual(nome, "WS_ARQUIVO_CA")) aplicaArquivoCA();
    if (strncmp(nome, "LOG_", 4) == 0) {
        Logger.configura(&geral.config);
        if (igual(nome, "LOG_DIRETORIO")) Logger.sincroniza();
    }
}

// Keys one call sets together: written by one transaction, then each
// changed one applied in order.
void configuraJuntos(std::initializer_list<const char*> nomes, std::initializer_list<const char*> valores) {
    const int n = (int)nomes.size();
    for (int i = 0; i < n; ++i) avisaChaveSuspeita(nomes.begin()[i], valores.begin()[i]);
    std::unique_ptr<bool[]> mudou(new bool[nomes.size()]());
    if (!geral.config.GravaParametros(nomes.begin(), valores.begin(), n, mudou.get())) return;
    for (int i = 0; i < n; ++i)
        if (mudou[i]) aplicaMudanca(nomes.begin()[i]);
}

}  // namespace

void configuraGerenteDocumentos(const char* nome, const char* valor) {
    if (!nome) return;
    avisaChaveSuspeita(nome, valor);
    if (geral.config.GravaParametro(nome, valor)) aplicaMudanca(nome);
}

void modoHomologacao(int producao) {
    configuraGerenteDocumentos("AMBIENTE", producao == 1 ? "1" : "2");
}

int configuraDiretorio(const char* diretorio) {
    // A NULL directory changes nothing.
    if (!diretorio) {
        Logger.loga(Log::APP, Log::INFO, 2, "configuraDiretorio - diretório igual à configuração atual");
        return 1;
    }
    char* atual = nullptr;
    if (geral.config.ParametroExiste("diretorio")) atual = geral.config.ParametroValorStr("diretorio");
    if (!atual || !igual(atual, diretorio)) {
        // A base directory that does not exist would lose every log line and
        // pending document from now on, in later processes too.
        // An empty text goes back to the application directory.
        if (*diretorio) cria_diretorio(diretorio);
        if (*diretorio && !existe_diretorio(diretorio)) {
            const char* base = diretorio_base_padrao();
            Logger.loga(Log::APP, Log::ERRO, 0,
                        "configuraDiretorio - a pasta [%s] não existe e não pôde ser criada (%s);"
                        " o diretório base continua [%s]",
                        diretorio, strerror(errno), base ? base : "");
            free(atual);
            return 1;
        }
        configuraGerenteDocumentos("diretorio", diretorio);
        // The shutdown is logged in the old base directory, the start in the new one.
        finalizaGerenciamentoDocumentos();
        configura_diretorio_base_padrao(diretorio);
        iniciaGerenciamentoDocumentos(nullptr, nullptr);
        Logger.loga(Log::APP, Log::INFO, 2, "configuraDiretorio - %s", diretorio);
    } else {
        Logger.loga(Log::APP, Log::INFO, 2, "configuraDiretorio - diretório igual à configuração atual");
    }
    free(atual);
    return 1;
}

void configuraCredenciaisBR(const char* cnpj, const char* chaveAcesso, const char* chaveParceiro) {
    if (vazio(cnpj) || vazio(chaveAcesso) || vazio(chaveParceiro)) return;
    configuraJuntos({"CNPJ", "CRYPTO.ChaveAcesso", "CRYPTO.ChaveParceiro"}, {cnpj, chaveAcesso, chaveParceiro});
    int ambiente = ambienteEmVigor();
    gravaEmpresa(ambiente, cnpj, cnpj, nullptr, nullptr, chaveAcesso, chaveParceiro);
}

void configuraCredenciaisPY(const char* ruc, const char* codIntegracion, const char* claveAcceso,
                            const char* clavePartner) {
    // Kept in UTF-8 (bytes that are not are the host's Latin-1): the company's
    // key is formed again from the JSON of the service's queries.
    const std::string rucUTF8 = ruc ? comoUTF8(ruc, ruc + strlen(ruc)) : std::string();
    const std::string codigoUTF8 =
        codIntegracion ? comoUTF8(codIntegracion, codIntegracion + strlen(codIntegracion)) : std::string();
    if (ruc) ruc = rucUTF8.c_str();
    if (codIntegracion) codIntegracion = codigoUTF8.c_str();
    if (ruc && codIntegracion) configuraJuntos({"RUC", "CODIGOINTEGRACION"}, {ruc, codIntegracion});
    else if (ruc) configuraGerenteDocumentos("RUC", ruc);
    else if (codIntegracion) configuraGerenteDocumentos("CODIGOINTEGRACION", codIntegracion);
    if (vazio(ruc) || vazio(codIntegracion) || vazio(claveAcceso) || vazio(clavePartner)) return;
    // The registration number holds 8 + 1 + 10 characters; longer parts
    // would make a number that names another company, so they are refused.
    if (strlen(ruc) > 8 || strlen(codIntegracion) > 10) {
        Logger.loga(Log::APP, Log::ERRO, 2, "KovrenaFramework_ConfigurarKovrena - RUC ou codIntegracion longo demais");
        return;
    }
    const std::string numero = numeroCadastroPY(ruc, codIntegracion);
    const char* numeroCadastro = numero.c_str();
    int ambiente = ambienteEmVigor();
    gravaEmpresa(ambiente, numeroCadastro, nullptr, ruc, codIntegracion, claveAcceso, clavePartner);
}

void configuraDispositivo(int dispositivo, const char* codAtivacao, const char* cnpjSwHouse, const char* assinatura) {
    int ambiente = ambienteEmVigor();
    char* cnpj = geral.config.ParametroValorStr("CNPJ");
    ConfigEmpresaDB db;
    Empresa* e = cnpj ? db.BuscaEmpresa(cnpj, ambiente) : nullptr;
    free(cnpj);
    if (!e) return;
    if (dispositivo == 0) {
        copiaSeCabe(e->SAT_CODATIVACAO, sizeof e->SAT_CODATIVACAO, codAtivacao);
        copiaSeCabe(e->SAT_SWHOUSECNPJ, sizeof e->SAT_SWHOUSECNPJ, cnpjSwHouse);
        copiaSeCabe(e->SAT_SWHOUSEASSINATURA, sizeof e->SAT_SWHOUSEASSINATURA, assinatura);
        db.AtualizaDadosSAT(e);
    } else {
        copiaSeCabe(e->MFE_CODATIVACAO, sizeof e->MFE_CODATIVACAO, codAtivacao);
        copiaSeCabe(e->MFE_SWHOUSECNPJ, sizeof e->MFE_SWHOUSECNPJ, cnpjSwHouse);
        copiaSeCabe(e->MFE_SWHOUSEASSINATURA, sizeof e->MFE_SWHOUSEASSINATURA, assinatura);
        db.AtualizaDadosMFE(e);
    }
}

void configuraTipoContingencia(int contingencia) {
    char texto[16];
    snprintf(texto, sizeof texto, "%d", contingencia);
    char valor[2] = {texto[0], '\0'};
    configuraGerenteDocumentos("TIPO_CONTINGENCIA", valor);
}
