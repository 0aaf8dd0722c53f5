#include "service/configuracao_gerente.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>

#include "config/alertas.h"
#include "config/chaves_configuracao.h"
#include "config/config_empresa.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/arquivos.h"
#include "foundation/digitos.h"
#include "foundation/falhas.h"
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

// A configuration call that stores nothing says why, where the host looks:
// the alerts and the log. Returns 0, the call's result then.
int recusa(const char* funcao, const std::string& causa, bool espanhol) {
    const char* nada = espanhol ? "nada guardado" : "nada gravado";
    Logger.loga(Log::APP, Log::ERRO, 0, "%s - %s: %s", funcao, nada, causa.c_str());
    alertaGlobal.insere(0, "%s: %s: %s", funcao, nada, causa.c_str());
    return 0;
}

// Why the settings database did not take a value it should have.
std::string causaGravacao(const char* nome, const char* valor, bool espanhol) {
    const size_t n = valor ? strlen(valor) : 0;
    if (strlen(nome) > Configura::TAMANHO_MAXIMO_NOME)
        return (espanhol ? "el nombre de la clave tiene más de " : "o nome da chave tem mais de ") +
               std::to_string(Configura::TAMANHO_MAXIMO_NOME) + (espanhol ? " caracteres" : " caracteres");
    if (n > Configura::TAMANHO_MAXIMO_VALOR)
        return (espanhol ? "el valor de " : "o valor de ") + std::string(nome) + (espanhol ? " tiene " : " tem ") +
               std::to_string(n) + (espanhol ? " caracteres; el máximo es " : " caracteres; o máximo é ") +
               std::to_string(Configura::TAMANHO_MAXIMO_VALOR);
    const std::string pasta = falhaDiretorioAplicacao(espanhol);
    if (!pasta.empty()) return pasta;
    const char* app = diretorio_app_padrao();
    return (espanhol ? "la base de configuración [" : "o banco de configuração [") + std::string(app ? app : "") +
           "ParametroConfiguracao.db]" +
           (espanhol ? " no pudo escribirse (vea el log)" : " não pôde ser gravado (veja o log)");
}

// Whether the key now holds the value ("NULL" or "null": whether it is gone).
bool valorEmVigor(const char* nome, const char* valor) {
    if (strcmp(valor, "NULL") == 0 || strcmp(valor, "null") == 0) return !geral.config.ParametroExiste(nome);
    char* lido = geral.config.ParametroValorStr(nome);
    const bool igualLido = lido && strcmp(lido, valor) == 0;
    if (lido) memset(lido, 0, strlen(lido));
    free(lido);
    return igualLido;
}

void marca(std::initializer_list<int> bits) {
    for (int b : bits) gerente.setConsultasPendentes(b);
}

// Inserts the company record, or updates its two keys when they differ;
// whether the record holds them afterwards.
bool gravaEmpresa(int ambiente, const char* numeroCadastro, const char* cnpj, const char* ruc,
                  const char* codIntegracion, const char* chaveAcesso, const char* chaveParceiro) {
    ConfigEmpresaDB db;
    Empresa* e = db.BuscaEmpresa(numeroCadastro, ambiente);
    if (!e) return db.InsereEmpresa(ambiente, numeroCadastro, cnpj, ruc, codIntegracion, chaveAcesso, chaveParceiro);
    if (!igual(e->CHAVEACESSSO, chaveAcesso) || !igual(e->CHAVEPARCEIRO, chaveParceiro))
        return db.AtualizaEmpresa(ambiente, numeroCadastro, chaveAcesso, chaveParceiro);
    return true;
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

int modoHomologacao(int producao, const char* funcao, bool espanhol) {
    return configuraPeloHost(funcao, "AMBIENTE", producao == 1 ? "1" : "2", espanhol);
}

int configuraDiretorio(const char* diretorio, const char* funcao, bool espanhol) {
    // A NULL directory changes nothing.
    if (!diretorio) {
        Logger.loga(Log::APP, Log::INFO, 2, "configuraDiretorio - diretório igual à configuração atual");
        return recusa(funcao, espanhol ? "directorio NULL: el directorio base sigue siendo el mismo"
                                       : "diretorio NULL: o diretório base continua o mesmo",
                      espanhol);
    }
    char* atual = nullptr;
    if (geral.config.ParametroExiste("diretorio")) atual = geral.config.ParametroValorStr("diretorio");
    if (!atual || !igual(atual, diretorio)) {
        // A base directory that does not exist would lose every log line and
        // pending document from now on, in later processes too.
        // An empty text goes back to the application directory.
        if (*diretorio) cria_diretorio(diretorio);
        if (*diretorio && !existe_diretorio(diretorio)) {
            const int erro = errno;
            const char* base = diretorio_base_padrao();
            free(atual);
            return recusa(funcao,
                          (espanhol ? "la carpeta [" : "a pasta [") + std::string(diretorio) +
                              (espanhol ? "] no existe y no pudo crearse (" : "] não existe e não pôde ser criada (") +
                              causaSistema(erro, espanhol) +
                              (espanhol ? "); el directorio base sigue siendo [" : "); o diretório base continua [") +
                              (base ? base : "") + "]",
                          espanhol);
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

static std::string normalizaCNPJ(const char* cnpj, std::string* causa) {
    // The usual punctuation (11.222.333/0001-81) goes; letters are read in
    // capitals, as the alphanumeric CNPJ is written.
    std::string r;
    for (const char* p = cnpj; *p; p++) {
        const char c = *p;
        if (c == '.' || c == '/' || c == '-' || c == ' ') continue;
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) r += c;
        else if (c >= 'a' && c <= 'z') r += (char)(c - 'a' + 'A');
        else {
            // A byte that is no printable character is shown by its code.
            char qual[8];
            if ((unsigned char)c < 0x20 || (unsigned char)c >= 0x7f)
                snprintf(qual, sizeof qual, "0x%02X", (unsigned char)c);
            else
                snprintf(qual, sizeof qual, "%c", c);
            *causa = std::string("CNPJ com o caractere [") + qual +
                     "]: informe os 14 caracteres do CNPJ, com ou sem a pontuação (11.222.333/0001-81)";
            return std::string();
        }
    }
    if (r.size() != 14) {
        *causa = "CNPJ [" + std::string(cnpj) + "] tem " + std::to_string(r.size()) +
                 " caracteres sem a pontuação; um CNPJ tem 14 (11.222.333/0001-81 ou 11222333000181)";
        return std::string();
    }
    return r;
}

int configuraCredenciaisBR(const char* cnpjDado, const char* chaveAcesso, const char* chaveParceiro) {
    const char* funcao = "KovrenaFramework_ConfiguraKovrena";
    std::string faltam;
    for (const auto& a : {std::make_pair("CNPJ", cnpjDado), std::make_pair("chaveAcesso", chaveAcesso),
                          std::make_pair("chaveParceiro", chaveParceiro)})
        if (vazio(a.second)) faltam += std::string(faltam.empty() ? "" : ", ") + a.first;
    if (!faltam.empty()) return recusa(funcao, "sem " + faltam + " (NULL ou vazio): as três partes vão juntas", false);
    std::string causa;
    const std::string cnpj = normalizaCNPJ(cnpjDado, &causa);
    if (cnpj.empty()) return recusa(funcao, causa, false);
    const char* const nomes[] = {"CNPJ", "CRYPTO.ChaveAcesso", "CRYPTO.ChaveParceiro"};
    const char* const valores[] = {cnpj.c_str(), chaveAcesso, chaveParceiro};
    configuraJuntos({nomes[0], nomes[1], nomes[2]}, {valores[0], valores[1], valores[2]});
    for (int i = 0; i < 3; i++)
        if (!valorEmVigor(nomes[i], valores[i]))
            return recusa(funcao, causaGravacao(nomes[i], valores[i], false), false);
    int ambiente = ambienteEmVigor();
    if (!gravaEmpresa(ambiente, cnpj.c_str(), cnpj.c_str(), nullptr, nullptr, chaveAcesso, chaveParceiro))
        return recusa(funcao, "a empresa " + cnpj + " não pôde ser cadastrada no banco de empresas (veja o log)",
                      false);
    return 1;
}

static std::string normalizaRUC(const char* ruc, std::string* causa) {
    // "80069563-1", as a RUC is written with its check digit: the digit
    // must be the RUC's (modulus 11), and the RUC alone is kept.
    std::string r = ruc;
    const size_t guion = r.find('-');
    if (guion != std::string::npos) {
        const std::string numero = r.substr(0, guion), dv = r.substr(guion + 1);
        const bool soDigitos = !numero.empty() && numero.size() <= 8 &&
                               numero.find_first_not_of("0123456789") == std::string::npos && dv.size() == 1 &&
                               dv[0] >= '0' && dv[0] <= '9';
        if (!soDigitos) {
            *causa = "RUC \"" + r + "\" no es un RUC: se escribe con 1 a 8 dígitos, con o sin su dígito "
                     "verificador tras un guion (80069563 o 80069563-1)";
            return std::string();
        }
        const int esperado = CalcularModulo11(std::to_string(atol(numero.c_str())).c_str(), 11);
        if (dv[0] - '0' != esperado) {
            *causa = "RUC \"" + r + "\": el dígito verificador de " + numero + " es " + std::to_string(esperado) +
                     ", no " + dv + "; corrija el RUC o su dígito";
            return std::string();
        }
        return numero;
    }
    if (r.size() > 8) {
        *causa = "RUC \"" + r + "\" tiene " + std::to_string(r.size()) +
                 " caracteres; un RUC tiene de 1 a 8 dígitos (con su dígito verificador tras un guion: 80069563-1)";
        return std::string();
    }
    return r;
}

int configuraCredenciaisPY(const char* rucDado, const char* codIntegracion, const char* claveAcceso,
                           const char* clavePartner) {
    const char* funcao = "KovrenaFramework_ConfigurarKovrena";
    // Kept in UTF-8 (bytes that are not are the host's Latin-1): the company's
    // key is formed again from the JSON of the service's queries.
    const std::string rucUTF8 = rucDado ? comoUTF8(rucDado, rucDado + strlen(rucDado)) : std::string();
    const std::string codigoUTF8 =
        codIntegracion ? comoUTF8(codIntegracion, codIntegracion + strlen(codIntegracion)) : std::string();
    std::string causa, rucNormal;
    if (!vazio(rucDado)) {
        rucNormal = normalizaRUC(rucUTF8.c_str(), &causa);
        if (rucNormal.empty()) return recusa(funcao, causa, true);
    }
    // The registration number holds 8 + 1 + 10 characters; a longer code
    // would make a number that names another company, so it is refused.
    if (codIntegracion && codigoUTF8.size() > 10)
        return recusa(funcao, "codIntegracion \"" + codigoUTF8 + "\" tiene " + std::to_string(codigoUTF8.size()) +
                                  " caracteres; el máximo es 10", true);
    const char* ruc = rucDado ? rucNormal.c_str() : nullptr;
    if (codIntegracion) codIntegracion = codigoUTF8.c_str();
    if (ruc && codIntegracion) configuraJuntos({"RUC", "CODIGOINTEGRACION"}, {ruc, codIntegracion});
    else if (ruc) configuraGerenteDocumentos("RUC", ruc);
    else if (codIntegracion) configuraGerenteDocumentos("CODIGOINTEGRACION", codIntegracion);
    std::string faltam;
    for (const auto& a : {std::make_pair("RUC", ruc), std::make_pair("codIntegracion", codIntegracion),
                          std::make_pair("claveAcceso", claveAcceso), std::make_pair("clavePartner", clavePartner)})
        if (vazio(a.second)) faltam += std::string(faltam.empty() ? "" : ", ") + a.first;
    if (!faltam.empty())
        return recusa(funcao,
                      "falta " + faltam + " (NULL o vacío): la empresa se registra con las cuatro partes juntas" +
                          (ruc || codIntegracion ? "; RUC y CODIGOINTEGRACION dados quedan en la configuración" : ""),
                      true);
    const std::string numero = numeroCadastroPY(ruc, codIntegracion);
    int ambiente = ambienteEmVigor();
    if (!gravaEmpresa(ambiente, numero.c_str(), nullptr, ruc, codIntegracion, claveAcceso, clavePartner))
        return recusa(funcao, "la empresa " + numero + " no pudo registrarse en la base de empresas (vea el log)",
                      true);
    return 1;
}

int configuraDispositivo(int dispositivo, const char* codAtivacao, const char* cnpjSwHouse, const char* assinatura) {
    const char* funcao = dispositivo == 0 ? "KovrenaFramework_ConfiguraSAT" : "KovrenaFramework_ConfiguraMFE";
    int ambiente = ambienteEmVigor();
    char* cnpj = geral.config.ParametroValorStr("CNPJ");
    const std::string cnpjTexto = cnpj ? cnpj : "";
    ConfigEmpresaDB db;
    Empresa* e = cnpj ? db.BuscaEmpresa(cnpj, ambiente) : nullptr;
    free(cnpj);
    if (!e) {
        const std::string qual = cnpjTexto.empty() ? std::string("nenhuma empresa configurada")
                                                   : "a empresa " + cnpjTexto + " não está cadastrada no ambiente " +
                                                         std::to_string(ambiente);
        return recusa(funcao, qual + ": chame antes KovrenaFramework_ConfiguraKovrena", false);
    }
    const struct {
        const char* nome;
        char* campo;
        size_t tamanho;
        const char* texto;
    } campos[] = {
        {"código de ativação", dispositivo == 0 ? e->SAT_CODATIVACAO : e->MFE_CODATIVACAO, sizeof e->SAT_CODATIVACAO,
         codAtivacao},
        {"CNPJ da software house", dispositivo == 0 ? e->SAT_SWHOUSECNPJ : e->MFE_SWHOUSECNPJ,
         sizeof e->SAT_SWHOUSECNPJ, cnpjSwHouse},
        {"assinatura da software house", dispositivo == 0 ? e->SAT_SWHOUSEASSINATURA : e->MFE_SWHOUSEASSINATURA,
         sizeof e->SAT_SWHOUSEASSINATURA, assinatura},
    };
    int copiados = 0;
    std::string longos;
    for (const auto& c : campos) {
        if (vazio(c.texto)) continue;
        if (strlen(c.texto) >= c.tamanho) {
            // Left as it was; the host hears which text did not fit.
            longos += std::string(longos.empty() ? "" : "; ") + c.nome + " com " + std::to_string(strlen(c.texto)) +
                      " caracteres (máximo " + std::to_string(c.tamanho - 1) + ")";
            continue;
        }
        copiaSeCabe(c.campo, c.tamanho, c.texto);
        copiados++;
    }
    if (!longos.empty()) {
        Logger.loga(Log::APP, Log::ERRO, 0, "%s - não gravado: %s", funcao, longos.c_str());
        alertaGlobal.insere(0, "%s: não gravado: %s", funcao, longos.c_str());
    }
    if (copiados == 0)
        return recusa(funcao, longos.empty() ? std::string("nenhum texto informado (NULL ou vazio)") : longos, false);
    const bool ok = dispositivo == 0 ? db.AtualizaDadosSAT(e) : db.AtualizaDadosMFE(e);
    if (!ok) return recusa(funcao, "o banco de empresas não pôde ser gravado (veja o log)", false);
    return 1;
}

int configuraTipoContingencia(int contingencia) {
    char texto[16];
    snprintf(texto, sizeof texto, "%d", contingencia);
    char valor[2] = {texto[0], '\0'};
    return configuraPeloHost("KovrenaFramework_InsereParametrosEmissao", "TIPO_CONTINGENCIA", valor, false);
}

int configuraPeloHost(const char* funcao, const char* nome, const char* valor, bool espanhol) {
    if (!nome) return recusa(funcao, espanhol ? "parametro NULL" : "parametro NULL", espanhol);
    if (!valor)
        return recusa(funcao,
                      std::string(espanhol ? "valor NULL para " : "valor NULL para ") + nome +
                          (espanhol ? " (para borrar la clave use el texto \"NULL\")"
                                    : " (para apagar a chave use o texto \"NULL\")"),
                      espanhol);
    configuraGerenteDocumentos(nome, valor);
    if (!valorEmVigor(nome, valor)) return recusa(funcao, causaGravacao(nome, valor, espanhol), espanhol);
    return 1;
}
