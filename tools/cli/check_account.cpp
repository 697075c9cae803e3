#include "cli/check_account.hpp"

#include "cli/common.hpp"
#include "platform/account.hpp"

namespace fernix::cli::check {

void CheckAccount(Report& report) {
    const platform::Account account = platform::CurrentAccount();
    std::string groups;
    for (const std::string& group : account.groups) groups += (groups.empty() ? "" : ", ") + group;
    const std::string who = "user " + account.user + (account.id >= 0 ? " (uid " + std::to_string(account.id) + ")" : "") +
                            (groups.empty() ? "" : ", groups " + groups);
    report.Set("account_user", account.user);
    report.Set("account_groups", account.groups);
    long long owner_id = -1;
    std::string owner;
    if (account.id >= 0 && platform::OwnerOf(".", &owner_id, &owner)) {
        report.Set("directory_owner", owner);
        if (owner_id != account.id) {
            report.Add({"account", Verdict::kWarn,
                        "rights are checked as " + who + ", but the directory belongs to " + owner +
                            ": run check as the host's account, whose rights may differ",
                        {}});
            return;
        }
    }
    report.Add({"account", Verdict::kInfo, "rights are checked as " + who, {}});
}

}  // namespace fernix::cli::check
